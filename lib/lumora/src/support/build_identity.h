#pragma once

namespace zq::vornik::lumora {

// Fixed when the program is built: the release name and the 40-digit
// lower-case commit it was built from (all zeros outside a git checkout).
extern const char* const build_release;
extern const char* const build_commit;

}  // namespace zq::vornik::lumora
