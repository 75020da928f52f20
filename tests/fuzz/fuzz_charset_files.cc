// Character-set description files: the whole reader (file size and read,
// the XML parser with its paths and error texts, the section table, the
// hexadecimal tables, the rules text of rule-based collations), with a
// loader that completes each described 8-bit collation the way the
// registry does and uses it once, so that the tables a file supplies are
// also exercised.  The loader keeps nothing between inputs.
//
// Input: the text of one description file.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "m_ctype.h"
#include "vq_sys.h"

namespace {

std::string *file_path;
std::vector<void *> *arena;  // memory of the collations of one input

void *arena_alloc(size_t size) {
  void *p = malloc(size ? size : 1);
  if (p) arena->push_back(p);
  return p;
}

void quiet(int, const char *, ...) {}
void quiet_hook(const char *, myf) {}

int use_collation(CHARSET_INFO *scratch);

VQ_CHARSET_LOADER make_loader() {
  VQ_CHARSET_LOADER loader;
  memset(&loader, 0, sizeof(loader));
  loader.once_alloc = arena_alloc;
  loader.mem_malloc = malloc;
  loader.mem_realloc = realloc;
  loader.mem_free = free;
  loader.reporter = quiet;
  loader.add_collation = use_collation;
  return loader;
}

// A described 8-bit collation with all its tables becomes a record like
// the registry's and gets its handler initialised and used.
int use_collation(CHARSET_INFO *scratch) {
  const bool binary = scratch->state & CS_BINSORT;
  if (scratch->name && scratch->ctype && scratch->to_lower && scratch->to_upper &&
      scratch->tab_to_uni && (scratch->sort_order || binary)) {
    CHARSET_INFO cs = *scratch;
    cs.cset = &vq_charset_8bit_handler;
    cs.coll = binary ? &vq_collation_8bit_bin_handler : &vq_collation_8bit_simple_ci_handler;
    cs.mbminlen = cs.mbmaxlen = cs.mbmaxlenlen = 1;
    cs.strxfrm_multiply = cs.caseup_multiply = cs.casedn_multiply = 1;
    cs.levels_for_compare = cs.levels_for_order = 1;
    cs.max_sort_char = 255;
    cs.pad_char = ' ';
    VQ_CHARSET_LOADER loader = make_loader();
    if (!(cs.cset->init && cs.cset->init(&cs, &loader)) &&
        !(cs.coll->init && cs.coll->init(&cs, &loader))) {
      char all[256], upper[256];
      for (int i = 0; i < 256; i++) all[i] = static_cast<char>(i);
      cs.cset->caseup(&cs, all, sizeof(all), upper, sizeof(upper));
      cs.coll->strnncollsp(&cs, reinterpret_cast<const unsigned char *>(all), sizeof(all),
                           reinterpret_cast<const unsigned char *>(upper), sizeof(upper));
      for (int i = 0; i < 256; i++) {
        vq_wc_t wc;
        unsigned char back[4];
        const unsigned char byte = static_cast<unsigned char>(i);
        if (cs.cset->mb_wc(&cs, &wc, &byte, &byte + 1) > 0)
          cs.cset->wc_mb(&cs, wc, back, back + sizeof(back));
      }
    }
  }
  // The registry clears these after each collation; the reader relies on it.
  scratch->number = scratch->primary_number = scratch->binary_number = 0;
  scratch->state = 0;
  scratch->name = nullptr;
  scratch->sort_order = nullptr;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  file_path = new std::string(fuzz::scratch_dir() + "/set.xml");
  arena = new std::vector<void *>;
  vq_error_handler_hook = quiet_hook;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 20) return 0;
  fuzz::write_file(*file_path, std::string_view(reinterpret_cast<const char *>(data), size));
  VQ_CHARSET_LOADER loader = make_loader();
  vq_read_charset_file(&loader, file_path->c_str(), 0);
  for (void *p : *arena) free(p);
  arena->clear();
  return 0;
}
