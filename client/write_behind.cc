#include "write_behind.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "fd_write.h"
#include "vq_sys.h"

namespace {

struct Buffer {
  char *data = nullptr;
  size_t cap = 0;
  size_t n = 0;
};

}  // namespace

struct write_behind {
  int fd = -1;
  bool write_out = false;  // set before the threads start
  size_t unrequested = 0;  // the writer thread's: written since the last request
  unsigned int slots = 0;  // buffers that go round besides the caller's
  std::unique_ptr<Buffer[]> queue, free_list;
  std::thread thread;
  // With write_out: the thread that asks for the file's write-out, so that
  // the kernel's work of starting it (finding and submitting the dirty
  // pages) is not done on the writer thread, which the page-cache copies
  // keep busy.
  std::thread out_thread;
  bool has_out_thread = false;  // set before the threads start

  std::mutex m;
  std::condition_variable writer_cv, caller_cv, out_cv;
  // Guarded by m: buffers to write (a ring, in order) and free ones, the
  // writer's state, and whether a write-out request is due. `err` is
  // written by the writer only.
  unsigned int head = 0, queued = 0, free_count = 0;
  bool writing = false;
  bool quit = false;
  int err = 0;
  bool out_due = false;

  void run_out() {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      out_cv.wait(lk, [&] { return out_due || quit; });
      // At the end a request still due is left to the final sync.
      if (quit) return;
      out_due = false;
      lk.unlock();
      start_write_out(fd);
      lk.lock();
    }
  }

  void run() {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      writer_cv.wait(lk, [&] { return queued > 0 || quit; });
      if (queued == 0) return;
      Buffer b = queue[head];
      head = (head + 1) % slots;
      queued--;
      writing = true;
      const bool failed_before = err != 0;
      lk.unlock();
      // After a failure nothing more is written: a failed dump must not
      // end with the text that follows the lost part.
      const int e = failed_before ? 0 : write_all_to_fd(fd, b.data, b.n);
      bool request = false;
      if (e == 0 && write_out) {
        unrequested += b.n;
        request = unrequested >= kWriteOutEvery;
        if (request) unrequested = 0;
      }
      if (request && !has_out_thread) start_write_out(fd);
      lk.lock();
      if (e != 0) err = e;
      if (request && has_out_thread) {
        out_due = true;
        out_cv.notify_one();
      }
      b.n = 0;
      free_list[free_count++] = b;
      writing = false;
      caller_cv.notify_all();
    }
  }
};

write_behind *write_behind_start(int fd, size_t size, unsigned int spares, bool write_out) {
  if (spares == 0) return nullptr;
  write_behind *w = new (std::nothrow) write_behind;
  if (!w) return nullptr;
  w->fd = fd;
  w->write_out = write_out;
  w->slots = spares + 1;
  w->queue.reset(new (std::nothrow) Buffer[w->slots]);
  w->free_list.reset(new (std::nothrow) Buffer[w->slots]);
  bool ok = w->queue && w->free_list;
  for (unsigned int i = 0; ok && i < spares; i++) {
    char *data = static_cast<char *>(vq_malloc(size, MYF(0)));
    if (!data) ok = false;
    else w->free_list[w->free_count++] = Buffer{data, size, 0};
  }
  if (ok && write_out) {
    // Without it the writer thread asks itself.
    try {
      w->out_thread = std::thread([w] { w->run_out(); });
      w->has_out_thread = true;
    } catch (...) {
    }
  }
  if (ok) {
    try {
      w->thread = std::thread([w] { w->run(); });
    } catch (...) {
      ok = false;
    }
  }
  if (!ok && w->has_out_thread) {
    {
      std::lock_guard<std::mutex> lk(w->m);
      w->quit = true;
    }
    w->out_cv.notify_one();
    w->out_thread.join();
  }
  if (!ok) {
    for (unsigned int i = 0; i < w->free_count; i++) vq_free(w->free_list[i].data);
    delete w;
    return nullptr;
  }
  return w;
}

int write_behind_hand_over(write_behind *w, char **buf, size_t *cap, size_t n) {
  std::unique_lock<std::mutex> lk(w->m);
  if (w->err != 0) return w->err;
  if (n == 0) return 0;
  w->caller_cv.wait(lk, [&] { return w->free_count > 0; });
  w->queue[(w->head + w->queued) % w->slots] = Buffer{*buf, *cap, n};
  w->queued++;
  Buffer spare = w->free_list[--w->free_count];
  *buf = spare.data;
  *cap = spare.cap;
  w->writer_cv.notify_one();
  return 0;
}

int write_behind_drain(write_behind *w) {
  std::unique_lock<std::mutex> lk(w->m);
  w->caller_cv.wait(lk, [&] { return w->queued == 0 && !w->writing; });
  return w->err;
}

int write_behind_stop(write_behind *w) {
  if (!w) return 0;
  int rc = write_behind_drain(w);
  {
    std::lock_guard<std::mutex> lk(w->m);
    w->quit = true;
    w->writer_cv.notify_one();
    w->out_cv.notify_one();
  }
  w->thread.join();
  if (w->has_out_thread) w->out_thread.join();
  for (unsigned int i = 0; i < w->free_count; i++) vq_free(w->free_list[i].data);
  delete w;
  return rc;
}
