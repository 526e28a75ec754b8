// Memory for the Markdown parser's trees, taken in large blocks and given back all at once.
//
// A page's tree is a great many small nodes and buffers that all die together when the page is
// rendered. The C library's allocator pays for each of them on the way in and again on the way
// out; here an allocation is a step of a pointer (or the reuse of a small one given back, as the
// parser's scratch records of each paragraph are), a free is a step back when it is the latest
// allocation and a link in a list of its size otherwise, and the whole tree goes with the arena.
// Buffers too large for a block (a long code block, the rendered page) are the C library's own, so
// growing one can still move its pages rather than copy them.
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "brivane/inkpress.hpp"
#include "brivane/inkpress/cmark_buffer.hpp"

namespace brivane::inkpress {

namespace {

constexpr std::size_t kAlign = alignof(CmarkArena::Header);

// The library uses what it is given without a check, so a failed allocation may not return. The
// library's own allocator ends the process there; this one throws instead, and the exception
// passes up through the library's frames to the page that asked, which fails alone.
//
// That is sound with the library as it is linked here. Debian builds its static archives of the
// library and its extensions with unwind tables: every function has its entry in .eh_frame
// (readelf --debug-dump=frames), which is all the unwinder needs to pass a C frame. And no frame
// it passes holds anything that would be lost or left half changed:
// - a parse keeps all it has in its parser's memory, this arena, which goes whole with the page;
//   a tree half made is never touched again, nor freed node by node;
// - a rendering builds its output in locals of its own, taken through c_library_mem() inside a
//   CmarkLibraryCall, which gives them back;
// - a buffer of our own (CmarkBuffer) keeps its old memory when growing it fails;
// - the library's shared state (its list of extensions, its node types) is written only while the
//   extensions are registered, once, before any page is read; its own arena, for which the table
//   extension marks and releases places, is never set up, as its allocator is never used.
[[noreturn]] void out_of_memory() { throw std::bad_alloc(); }

// The memory a library call of this thread has taken through c_library_mem() and not given back,
// while a CmarkLibraryCall lasts.
thread_local std::vector<void*>* call_memory = nullptr;

void note_taken(void* p) {
  if (!call_memory) return;
  try {
    call_memory->push_back(p);
  } catch (...) {
    std::free(p);
    throw;
  }
}

// Where the call noted `p`, if it did.
void** noted(void* p) {
  if (!call_memory || !p) return nullptr;
  auto it = std::find(call_memory->begin(), call_memory->end(), p);
  return it == call_memory->end() ? nullptr : &*it;
}

thread_local CmarkArena* current = nullptr;

CmarkArena::Header* header_of(void* p) { return static_cast<CmarkArena::Header*>(p) - 1; }

std::size_t rounded(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// The room an allocation of `n` bytes takes after its header: never none, so that each has a
// place of its own and one given back can hold the link to the next kept.
std::size_t slot(std::size_t n) { return n == 0 ? kAlign : rounded(n); }

// Memory for a block of `bytes`, from the C library or, for a big one, mapped on its own and laid
// out on huge pages where the system offers them: a large page's tree is hundreds of megabytes,
// and touching each of its 4 KiB pages the first time is a fault of its own.
void* new_block(std::size_t bytes, bool* mapped) {
  constexpr std::size_t kHugePage = CmarkArena::kHugeBlock;
  *mapped = false;
#if defined(MADV_HUGEPAGE)
  if (bytes % kHugePage == 0) {
    const std::size_t span = bytes + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw != MAP_FAILED) {
      const auto start = reinterpret_cast<std::uintptr_t>(raw);
      const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
      if (aligned > start) ::munmap(raw, aligned - start);
      if (start + span > aligned + bytes)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), start + span - aligned - bytes);
      ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
      *mapped = true;
      return reinterpret_cast<void*>(aligned);
    }
  }
#endif
  return std::malloc(bytes);
}

}  // namespace

struct CmarkArena::Block {
  Block* previous;
  std::size_t capacity;  // bytes after this header
  std::size_t used;
  // From here on the data has never been handed out and still holds the zeros that fresh mapped
  // pages come with; a block of the C library's may hold anything (it is often memory given
  // back by the page before), and is counted as handed out whole.
  std::size_t clean;
  bool mapped;  // mapped on its own rather than the C library's
  // The data follows, aligned as a Header.
  char* data() { return reinterpret_cast<char*>(this) + rounded(sizeof(Block)); }
};

CmarkArena::CmarkArena(std::size_t text_bytes)
    : outer_(current), next_capacity_(text_bytes >= kHugeTreeText ? kHugeBlock : kSmallestBlock) {
  current = this;
}

CmarkArena::~CmarkArena() {
  current = outer_;
  for (Block* b = last_; b;) {
    Block* previous = b->previous;
    if (b->mapped) {
      ::munmap(b, rounded(sizeof(Block)) + b->capacity);
    } else {
      std::free(b);
    }
    b = previous;
  }
  for (void* p : large_) std::free(p);
}

cmark_mem* CmarkArena::mem() const {
  static cmark_mem mem{&CmarkArena::calloc_in_current, &CmarkArena::realloc_any,
                       &CmarkArena::free_any};
  return &mem;
}

void register_markdown_extensions() {
  // The library's own registration is not safe to race; a function-local static is.
  static const bool registered = (cmark_gfm_core_extensions_ensure_registered(), true);
  (void)registered;
}

cmark_parser* CmarkArena::new_parser(int options) const {
  register_markdown_extensions();
  cmark_parser* parser = cmark_parser_new_with_mem(options, mem());
  if (cmark_syntax_extension* table = cmark_find_syntax_extension("table"))
    cmark_parser_attach_syntax_extension(parser, table);
  return parser;
}

bool CmarkArena::is_large(const Header* h) { return sizeof(Header) + slot(h->size) > kLargest; }

void* CmarkArena::take(std::size_t size, bool zeroed) {
  const std::size_t room = slot(size);
  const std::size_t need = sizeof(Header) + room;
  if (need > kLargest) {
    auto* h = static_cast<Header*>(zeroed ? std::calloc(1, sizeof(Header) + size)
                                          : std::malloc(sizeof(Header) + size));
    if (!h) return nullptr;
    *h = Header{size, this};
    large_.insert(h);
    return h + 1;
  }
  if (room <= kKeptSizes * kSizeStep) {
    Header*& kept = kept_[room / kSizeStep - 1];
    if (Header* h = kept) {
      std::memcpy(&kept, h + 1, sizeof kept);
      h->size = size;
      if (zeroed) std::memset(h + 1, 0, size);
      return h + 1;
    }
  }
  if (!last_ || last_->capacity - last_->used < need) {
    // Blocks grow with the tree, so a small page takes little and a large one few blocks.
    const std::size_t capacity = std::max(need, next_capacity_ - rounded(sizeof(Block)));
    if (next_capacity_ < kBiggestBlock) next_capacity_ *= 2;
    bool mapped = false;
    auto* b = static_cast<Block*>(new_block(rounded(sizeof(Block)) + capacity, &mapped));
    if (!b) return nullptr;
    b->mapped = mapped;
    b->previous = last_;
    b->capacity = capacity;
    b->used = 0;
    b->clean = mapped ? 0 : capacity;
    last_ = b;
  }
  auto* h = reinterpret_cast<Header*>(last_->data() + last_->used);
  const std::size_t at = last_->used + sizeof(Header);
  last_->used += need;
  *h = Header{size, this};
  // Only what was handed out before (and given back since) needs zeroing.
  if (zeroed && at < last_->clean) std::memset(h + 1, 0, std::min(size, last_->clean - at));
  last_->clean = std::max(last_->clean, last_->used);
  return h + 1;
}

bool CmarkArena::is_latest(const Header* h) const {
  return last_ && reinterpret_cast<const char*>(h) + sizeof(Header) + slot(h->size) ==
                      last_->data() + last_->used;
}

void CmarkArena::give_back(void* p) {
  Header* h = header_of(p);
  if (is_large(h)) {
    large_.erase(h);
    std::free(h);
  } else if (is_latest(h)) {
    last_->used -= sizeof(Header) + slot(h->size);
  } else if (const std::size_t room = slot(h->size); room <= kKeptSizes * kSizeStep) {
    Header*& kept = kept_[room / kSizeStep - 1];
    std::memcpy(h + 1, &kept, sizeof kept);
    kept = h;
  }
}

void* CmarkArena::resize(void* p, std::size_t size) {
  Header* h = header_of(p);
  if (is_large(h)) {
    if (sizeof(Header) + slot(size) <= kLargest) {
      // Kept where it is: it only shrank.
      return p;
    }
    large_.erase(h);
    auto* moved = static_cast<Header*>(std::realloc(h, sizeof(Header) + size));
    if (!moved) {
      large_.insert(h);
      return nullptr;
    }
    moved->size = size;
    large_.insert(moved);
    return moved + 1;
  }
  if (size <= h->size) {
    return p;
  }
  if (slot(size) == slot(h->size)) {
    h->size = size;
    return p;
  }
  if (is_latest(h) && sizeof(Header) + slot(size) <= kLargest) {
    const std::size_t grow = slot(size) - slot(h->size);
    if (last_->capacity - last_->used >= grow) {
      last_->used += grow;
      last_->clean = std::max(last_->clean, last_->used);
      h->size = size;
      return p;
    }
  }
  void* q = take(size, false);
  if (!q) return nullptr;
  std::memcpy(q, p, h->size);
  give_back(p);
  return q;
}

void* CmarkArena::calloc_in_current(std::size_t count, std::size_t size) {
  const std::size_t bytes = count * size;
  if (size != 0 && bytes / size != count) out_of_memory();
  void* p = current->take(bytes, true);
  if (!p) out_of_memory();
  return p;
}

void* CmarkArena::realloc_any(void* p, std::size_t size) {
  if (!p) {
    // As realloc, the memory need not be zeroed.
    void* q = current->take(size, false);
    if (!q) out_of_memory();
    return q;
  }
  void* q = header_of(p)->arena->resize(p, size);
  if (!q) out_of_memory();
  return q;
}

void CmarkArena::free_any(void* p) {
  if (p) header_of(p)->arena->give_back(p);
}

namespace {

void* c_calloc(std::size_t count, std::size_t size) {
  void* p = std::calloc(count, size);
  if (!p) out_of_memory();
  note_taken(p);
  return p;
}

void* c_realloc(void* p, std::size_t size) {
  void** note = noted(p);
  void* q = std::realloc(p, size);
  if (!q) out_of_memory();
  if (note)
    *note = q;
  else if (!p)
    note_taken(q);
  return q;
}

void c_free(void* p) {
  if (void** note = noted(p))
    call_memory->erase(call_memory->begin() + (note - call_memory->data()));
  std::free(p);
}

}  // namespace

cmark_mem* c_library_mem() {
  static cmark_mem mem{&c_calloc, &c_realloc, &c_free};
  return &mem;
}

CmarkLibraryCall::CmarkLibraryCall()
    : outer_(call_memory), exceptions_(std::uncaught_exceptions()) {
  call_memory = &taken_;
}

CmarkLibraryCall::~CmarkLibraryCall() {
  call_memory = outer_;
  if (std::uncaught_exceptions() > exceptions_) {
    for (void* p : taken_) std::free(p);
  }
}

}  // namespace brivane::inkpress
