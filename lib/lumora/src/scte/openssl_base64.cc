/*
 * Encodes by writing through a base64 filter BIO into a memory BIO and copying the collected text
 * out. The chain owns both BIOs once they are joined.
 */
#include "scte/openssl_base64.h"

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <stdexcept>

namespace zq::vornik::lumora {

namespace {

struct BioChainFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioChainFree>;

}  // namespace

std::string openssl_base64(const uint8_t* data, uint32_t size) {
  // BIO_write takes its length as an int.
  if (size > INT_MAX) {
    throw std::runtime_error("openssl_base64: input too large");
  }
  BIO* memory = BIO_new(BIO_s_mem());
  BIO* base64 = BIO_new(BIO_f_base64());
  if (!memory || !base64) {
    // Nothing owns the two BIOs before they are joined, and BIO_free accepts null.
    BIO_free(memory);
    BIO_free(base64);
    throw std::runtime_error("openssl_base64: cannot create BIO");
  }
  BIO_set_flags(base64, BIO_FLAGS_BASE64_NO_NL);
  BioChain chain(BIO_push(base64, memory));
  if (size > 0 && BIO_write(chain.get(), data, static_cast<int>(size)) != static_cast<int>(size)) {
    throw std::runtime_error("openssl_base64: BIO_write failed");
  }
  // The filter holds back an incomplete group of three bytes until the flush pads it: the single
  // byte 0x41 gives "QQ==".
  if (BIO_flush(chain.get()) != 1) {
    throw std::runtime_error("openssl_base64: BIO_flush failed");
  }
  char* text = nullptr;
  long length = BIO_get_mem_data(memory, &text);
  return std::string(text ? text : "", length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace zq::vornik::lumora
