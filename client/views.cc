#include "views.h"

#include <cstring>

#include "nuvra.h"

// Stub: the view placeholder and the final view pass are not implemented
// yet. Nothing is sent to the server and nothing is written; the placeholder
// call only releases the result it takes over.

int dump_view_placeholder(DUMP_FILE *, const char *, const char *,
                          const char *, st_nuvra_res *show_create) {
  nuvra_free_result(show_create);
  return 1;
}

int get_view_structure(char *, char *) { return 0; }

int dump_all_views_in_db(char *) { return 0; }

int replace(DYNAMIC_STRING *ds_str, const char *search_str, size_t search_len,
            const char *replace_str, size_t replace_len) {
  const char *start = nullptr;
  if (search_len <= ds_str->length) {
    for (size_t i = 0; i + search_len <= ds_str->length; i++) {
      if (memcmp(ds_str->str + i, search_str, search_len) == 0) {
        start = ds_str->str + i;
        break;
      }
    }
  }
  if (!start) return 1;
  DYNAMIC_STRING ds_tmp;
  init_dynamic_string_checked(&ds_tmp, "", ds_str->length + replace_len, 256);
  dynstr_append_mem_checked(&ds_tmp, ds_str->str, start - ds_str->str);
  dynstr_append_mem_checked(&ds_tmp, replace_str, replace_len);
  const char *rest = start + search_len;
  dynstr_append_mem_checked(&ds_tmp, rest,
                            ds_str->str + ds_str->length - rest);
  dynstr_set_checked(ds_str, ds_tmp.str);
  dynstr_free(&ds_tmp);
  return 0;
}
