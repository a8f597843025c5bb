# Every outside library comes from Debian's packages (scripts/install-deps).
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread system regex program_options date_time chrono)
find_package(Protobuf REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavfilter libavutil libswscale libswresample)
pkg_check_modules(PQXX REQUIRED IMPORTED_TARGET libpqxx)
pkg_check_modules(LIBASS REQUIRED IMPORTED_TARGET libass)
pkg_check_modules(VAAPI REQUIRED IMPORTED_TARGET libva libva-drm libdrm)
pkg_check_modules(MFX IMPORTED_TARGET libmfx)
pkg_check_modules(TCMALLOC IMPORTED_TARGET libtcmalloc)

if(LUMORA_TESTS)
  find_package(GTest REQUIRED)
endif()
if(LUMORA_BENCH)
  find_package(benchmark REQUIRED)
endif()
