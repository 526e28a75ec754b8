// A growable buffer for the Markdown library's text functions (escaping, case folding), in memory
// that throws std::bad_alloc when it runs out, and released however its scope is left: a page too
// large for the memory fails alone, without ending the run or leaving the buffer behind.
#pragma once

extern "C" {
#include <cmark-gfm/buffer.h>
}

#include <cstddef>
#include <string_view>

#include "brivane/inkpress.hpp"

namespace brivane::inkpress {

class CmarkBuffer {
 public:
  CmarkBuffer() { cmark_strbuf_init(c_library_mem(), &buf_, 0); }
  ~CmarkBuffer() { cmark_strbuf_free(&buf_); }
  CmarkBuffer(const CmarkBuffer&) = delete;
  CmarkBuffer& operator=(const CmarkBuffer&) = delete;

  cmark_strbuf* get() { return &buf_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(buf_.ptr), static_cast<std::size_t>(buf_.size)};
  }

 private:
  cmark_strbuf buf_;
};

}  // namespace brivane::inkpress
