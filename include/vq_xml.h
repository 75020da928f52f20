// A small path-based XML parser for the character-set description files.
//
// The parser does not build a tree. It walks the text once and tells its user
// three things through callbacks: an element or attribute was entered, a text
// value was seen, an element or attribute was left. Each callback receives the
// current path: the names of the open elements and attributes joined by "/"
// ("charsets/charset/collation"). It understands elements, attributes (quoted
// or bare values), "<?...?>" and "<!...>" tags, comments and CDATA sections;
// entities are not expanded.
//
// A parser is owned by its creator: vq_xml_parser_create() prepares it,
// vq_xml_parser_free() releases the memory it took for long paths. The input
// text must stay valid during vq_xml_parse(); the texts handed to callbacks
// point into the input (or into the parser's path) and are valid only during
// the call.

#ifndef NUVRA_VQ_XML_H
#define NUVRA_VQ_XML_H

#include <stddef.h>

#define VQ_XML_OK 0
#define VQ_XML_ERROR 1

// Hand only the element's own name to enter/leave, not the whole path.
#define VQ_XML_FLAG_RELATIVE_NAMES 1
// Pass text values as they stand instead of trimming surrounding spaces.
#define VQ_XML_FLAG_SKIP_TEXT_NORMALIZATION 2

enum vq_xml_node_type {
  VQ_XML_NODE_TAG,   // an element
  VQ_XML_NODE_ATTR,  // an attribute
  VQ_XML_NODE_TEXT   // text between tags
};

typedef struct xml_stack_st VQ_XML_PARSER;

// A callback answers VQ_XML_OK to go on; anything else stops the parse with
// an error (the callback may have written its reason into errstr).
typedef int (*vq_xml_callback)(VQ_XML_PARSER *parser, const char *text, size_t length);

struct xml_stack_st {
  int flags;
  enum vq_xml_node_type current_node_type;
  char errstr[128];
  struct {
    char static_buffer[128];
    char *buffer;        // static_buffer, or heap memory once a path outgrows it
    size_t buffer_size;  // capacity of buffer
    char *start;         // == buffer
    char *end;           // end of the current path (not terminated)
  } attr;
  const char *beg;  // start of the input
  const char *cur;  // current position
  const char *end;  // end of the input
  void *user_data;
  vq_xml_callback enter;
  vq_xml_callback value;
  vq_xml_callback leave;
};

// Prepares a parser with no callbacks and no user data.
void vq_xml_parser_create(VQ_XML_PARSER *parser);
// Releases the memory taken for long paths; the parser may be created again.
void vq_xml_parser_free(VQ_XML_PARSER *parser);

void vq_xml_set_enter_handler(VQ_XML_PARSER *parser, vq_xml_callback action);
void vq_xml_set_value_handler(VQ_XML_PARSER *parser, vq_xml_callback action);
void vq_xml_set_leave_handler(VQ_XML_PARSER *parser, vq_xml_callback action);
void vq_xml_set_user_data(VQ_XML_PARSER *parser, void *user_data);

// Parses `length` bytes at `text` (any bytes; no terminator needed).
// Answers VQ_XML_OK, or VQ_XML_ERROR with the reason in the error string and
// the position of the fault in error_pos/error_lineno.
int vq_xml_parse(VQ_XML_PARSER *parser, const char *text, size_t length);

// The error text of the last failed parse ("" after success).
const char *vq_xml_error_string(const VQ_XML_PARSER *parser);
// Column of the current position: bytes since the last line feed before it.
size_t vq_xml_error_pos(const VQ_XML_PARSER *parser);
// Line feeds before the current position (0 on the first line).
unsigned int vq_xml_error_lineno(const VQ_XML_PARSER *parser);

// The character-set description-file reader built on this parser (the file
// reader vq_read_charset_file is declared in m_ctype.h).
#include "m_ctype.h"

// Parses one description file's text, registering every collation element
// through loader->add_collation. Answers false on success; true on a parse
// error (or a failed registration), with "at line %d pos %d: %s" in
// loader->error. Unknown elements go to loader->reporter as warnings.
bool vq_parse_charset_xml(VQ_CHARSET_LOADER *loader, const char *text, size_t length);

#endif  // NUVRA_VQ_XML_H
