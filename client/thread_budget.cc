#include "thread_budget.h"

#include <sched.h>

#include <algorithm>

unsigned int usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return static_cast<unsigned int>(std::max(1, CPU_COUNT(&set)));
}

unsigned int thread_budget(const dump_settings &opt) {
  const unsigned int cpus = usable_cpus();
  return opt.opt_cpus == 0 ? cpus : std::max(1u, std::min(cpus, opt.opt_cpus));
}

bool receive_ahead_wanted(const dump_settings &opt) {
  const unsigned int jobs = std::max(1u, opt.opt_jobs);
  // The receiving thread copies what it reads and hands it over, which
  // costs more CPU time in all than reading in place: it pays only with a
  // CPU to spare besides (for the kernel's side of the transfer, a pipe's
  // reader, a server on the same host).
  return thread_budget(opt) >= 2 * jobs + 1;
}

bool write_behind_wanted(const dump_settings &opt) {
  const unsigned int jobs = std::max(1u, opt.opt_jobs);
  return thread_budget(opt) >= 2 * jobs + 2;
}

unsigned int row_formatter_threads(const dump_settings &opt, bool encrypted) {
  // Beyond four the receiving thread sets the pace of SQL rows; XML text,
  // twice as long and slower to write, keeps six busy.
  const unsigned int most = opt.opt_xml ? 6 : 4;
  if (opt.opt_jobs > 1 || encrypted) return 0;
  const unsigned int budget = thread_budget(opt);
  return budget > 3 ? std::min(budget - 3, most) : 0;
}

unsigned int receive_ahead_buffers(const dump_settings &opt, bool encrypted) {
  constexpr unsigned int kFew = 4;
  const unsigned int formatters = row_formatter_threads(opt, encrypted);
  return formatters ? std::max(kFew, row_formatter_batches(formatters) + 2) : kFew;
}
