// The walks that escape_string_for_nuvra chooses from.  All of them give
// the same bytes; the faster ones use vector instructions that not every
// processor has, and are taken only when this one has them.  Tests cap the
// choice to run every walk the machine can run against the same cases.
// Not part of the public interface.

#ifndef NUVRA_VQSYS_VQ_ESCAPE_ENGINE_H
#define NUVRA_VQSYS_VQ_ESCAPE_ENGINE_H

enum vq_escape_engine {
  VQ_ESCAPE_BYTES = 0,     // one byte or character at a time
  VQ_ESCAPE_BLOCKS16 = 1,  // runs of plain bytes sixteen at a time (SSE2)
  VQ_ESCAPE_BLOCKS32 = 2,  // 32 bytes at a time, no branch on the data (AVX2)
  VQ_ESCAPE_MASKED = 3,    // the same with masked loads and stores (AVX-512)
};

// The best walk this machine can run.
vq_escape_engine vq_escape_best_engine();

// Lets escape_string_for_nuvra use no walk above `limit` from now on (the
// best one the machine has below it); answers the previous limit.  Not
// thread-safe: meant for tests, which restore the old limit when done.
vq_escape_engine vq_escape_limit_engine(vq_escape_engine limit);

#endif
