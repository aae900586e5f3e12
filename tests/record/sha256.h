// SHA-256, for the record's digests: the same digest as sha256sum or
// Python's hashlib gives for the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace record {

class Sha256 {
  public:
    Sha256();
    void add(const void* data, size_t bytes);
    // The digest in lower-case hex; the object is spent afterwards.
    std::string hex();

  private:
    void block(const unsigned char* p);
    uint32_t h_[8];
    unsigned char buffer_[64];
    size_t buffered_ = 0;
    uint64_t total_ = 0;
};

}  // namespace record
