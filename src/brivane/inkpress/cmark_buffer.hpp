// What the Markdown library makes for us outside a parse's arena, in memory that throws
// std::bad_alloc when it runs out and is released however its scope is left: a page too large for
// the memory fails alone, without ending the run or leaving anything behind.
#pragma once

extern "C" {
#include <cmark-gfm.h>
#include <cmark-gfm/buffer.h>
}

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "brivane/inkpress.hpp"

namespace brivane::inkpress {

// A growable buffer for the library's text functions (escaping, case folding).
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

// While it lasts, what the library takes through c_library_mem() on this thread is noted, and
// given back if the scope is left by an exception: memory running out in the middle of a library
// call would otherwise leave what the call had built in its own frames behind.
class CmarkLibraryCall {
 public:
  CmarkLibraryCall();
  ~CmarkLibraryCall();
  CmarkLibraryCall(const CmarkLibraryCall&) = delete;
  CmarkLibraryCall& operator=(const CmarkLibraryCall&) = delete;

 private:
  std::vector<void*> taken_;
  std::vector<void*>* outer_;
  int exceptions_;
};

// The HTML of a tree (the tree's own memory goes with its arena).
using CmarkHtml = std::unique_ptr<char, void (*)(void*)>;
inline CmarkHtml render_html(cmark_node* node, int options, cmark_llist* exts = nullptr) {
  char* html = nullptr;
  {
    CmarkLibraryCall call;
    html = cmark_render_html_with_mem(node, options, exts, c_library_mem());
  }
  return CmarkHtml(html, c_library_mem()->free);
}

}  // namespace brivane::inkpress
