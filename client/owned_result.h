#ifndef CLIENT_OWNED_RESULT_H
#define CLIENT_OWNED_RESULT_H

// A result set that is freed when its owner goes out of scope. A --jobs
// worker leaves a table's dump by an exception when the error policy ends
// the run there (dump_errors.h: dump_job_stopped), so a result held across a
// call that can report must be owned by one of these, or it leaks.

#include <memory>

#include "nuvra.h"

struct result_deleter {
  void operator()(NUVRA_RES *res) const { nuvra_free_result(res); }
};
using owned_result = std::unique_ptr<NUVRA_RES, result_deleter>;

#endif
