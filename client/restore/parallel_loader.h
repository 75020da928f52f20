#ifndef CLIENT_RESTORE_PARALLEL_LOADER_H
#define CLIENT_RESTORE_PARALLEL_LOADER_H

// --jobs above 1: loads the rows of different tables on worker connections.

#include "statement_splitter.h"

struct restore_settings;
class restore_report;

class parallel_loader {
 public:
  enum class route { main, worker };
  parallel_loader(const restore_settings &, restore_report &) {}
  route classify(const statement_splitter::statement &) { return route::main; }
  void add(const statement_splitter::statement &) {}
  void finish() {}
};

#endif
