#include "statement_router.h"

#include <cstdio>
#include <string>

#include "parallel_loader.h"
#include "restore_report.h"
#include "restore_settings.h"

statement_router::statement_router(const restore_settings &s, restore_report &report)
    : s_(s), report_(report) {}

statement_router::~statement_router() = default;

bool statement_router::open() {
  if (!main_.open(s_, true)) return false;
  uint64_t packet = s_.opt_max_allowed_packet;
  if (main_.server_max_packet() && main_.server_max_packet() < packet)
    packet = main_.server_max_packet();
  limit_ = packet > 1 ? packet - 1 : 1;
  if (s_.opt_jobs > 1) loader_ = std::make_unique<parallel_loader>(s_, report_);
  return true;
}

bool statement_router::too_long(const statement_splitter::statement &st) {
  if (!st.oversize) return false;
  std::string msg = "the statement is " + std::to_string(st.size) +
                    " bytes long, and with max_allowed_packet at " + std::to_string(limit_ + 1) +
                    " bytes the longest that can be sent is " + std::to_string(limit_) +
                    "; raise the server's max_allowed_packet and restore again";
  report_.input_error(st.line, msg.c_str());
  return true;
}

bool statement_router::run_on_main(const statement_splitter::statement &st) {
  statement_error err;
  bool ok = main_.run(st.text, &err);
  if (!ok)
    report_.server_error(st.line, err.errnum, err.sqlstate, err.message, err.connection_lost);
  if (loader_) loader_->after_main(st, ok);
  return !report_.must_stop();
}

bool statement_router::apply(const statement_splitter::statement &st) {
  ++statements_;
  if (loader_) {
    parallel_loader::route r = loader_->classify(st);
    // A worker that failed meanwhile, or could not be started, stops it here.
    if (report_.must_stop()) return false;
    if (r == parallel_loader::route::worker) {
      if (!too_long(st)) loader_->add(st);
      return !report_.must_stop();
    }
  }
  if (too_long(st)) return !report_.must_stop();
  return run_on_main(st);
}

bool statement_router::finish() {
  if (loader_) loader_->finish();
  return !report_.must_stop();
}
