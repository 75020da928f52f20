#include "ordered_output.h"

#include <utility>

ordered_output::~ordered_output() { drop(); }

void ordered_output::attach(DUMP_FILE *main, DUMP_FILE *emit) {
  main_ = main;
  emit_ = emit;
  main_before_ = dump_file_sink(main);
  dump_file_set_sink(main_, dump_sink{main_sink, this});
}

int ordered_output::main_sink(void *ctx, const char *data, size_t n) {
  return static_cast<ordered_output *>(ctx)->main_segment().bytes.append(data, n);
}

output_segment &ordered_output::main_segment() {
  if (!main_seg_) {
    segments_.push_back(std::make_unique<output_segment>(budget_));
    main_seg_ = segments_.back().get();
  }
  return *main_seg_;
}

output_segment &ordered_output::add_filled(std::unique_ptr<segment_filler> filler) {
  main_seg_ = nullptr;
  segments_.push_back(std::make_unique<output_segment>(budget_));
  output_segment &seg = *segments_.back();
  seg.filler = std::move(filler);
  return seg;
}

bool ordered_output::hold(const char *text) {
  if (phase_ != phase::open || !main_ || segments_.empty()) return false;
  // The text before the message goes into the segment first, so that the
  // message sits at its end.
  dump_file_flush(main_);
  output_segment &seg = main_segment();
  stored_report r;
  r.offset = seg.bytes.size();
  r.text = text;
  seg.reports.push_back(std::move(r));
  return true;
}

void ordered_output::check_emit() {
  if (phase_ == phase::writing && dump_file_error(emit_)) {
    phase_ = phase::failed;
    outcome_ = {output_outcome::failed, dump_file_errno(emit_)};
  }
}

// Writes what seg holds and is not yet written, with its reports where they
// happened; stops at a decision that ends and at a spool that cannot be
// read back.
void ordered_output::write_segment(output_segment &seg) {
  auto copy_to = [&](size_t end) {
    if (end <= seg.written) return true;
    if (int err = seg.bytes.copy_next(emit_, end - seg.written)) {
      phase_ = phase::failed;
      outcome_ = {output_outcome::failed, err};
      return false;
    }
    seg.written = end;
    return true;
  };
  while (seg.reports_done < seg.reports.size()) {
    const stored_report &r = seg.reports[seg.reports_done++];
    if (!copy_to(r.offset)) return;
    if (!r.text.empty()) player_.message(r.text.c_str());
    if (!r.has_decision) continue;
    player_.decision(r.status, r.ends);
    if (r.ends) {
      phase_ = phase::ended;
      outcome_ = {output_outcome::ended, r.status};
      return;
    }
  }
  copy_to(seg.bytes.size());
}

output_outcome ordered_output::write_due(bool wait, size_t keep) {
  if (phase_ != phase::open || !main_) return outcome_;
  dump_file_flush(main_);
  phase_ = phase::writing;
  while (phase_ == phase::writing && segments_.size() > keep) {
    output_segment &seg = *segments_.front();
    if (seg.filler) {
      if (!seg.filler->complete()) {
        if (!wait) break;
        if (!seg.filler->wait_due()) {
          // The filler paused: out with what it spooled, then it streams.
          write_segment(seg);
          if (phase_ == phase::writing) dump_file_flush(emit_);
          check_emit();
          if (phase_ != phase::writing) break;
          seg.filler->stream_rest();
        }
      }
    } else if (&seg == main_seg_) {
      if (!wait) break;  // the main thread is still writing it
      main_seg_ = nullptr;
    }
    std::unique_ptr<output_segment> owned = std::move(segments_.front());
    segments_.pop_front();
    write_segment(*owned);
    if (phase_ == phase::writing && owned->filler) owned->filler->written();
  }
  check_emit();
  if (phase_ == phase::writing) phase_ = phase::open;
  return outcome_;
}

output_outcome ordered_output::flush() {
  if (phase_ != phase::open || !emit_) return outcome_;
  phase_ = phase::writing;
  dump_file_flush(emit_);
  check_emit();
  if (phase_ == phase::writing) phase_ = phase::open;
  return outcome_;
}

void ordered_output::stop() {
  if (!main_) return;
  if (phase_ == phase::open) {
    // What is complete at the front still goes out, the rest cannot.
    write_due(false);
    if (phase_ == phase::open && main_seg_ && segments_.size() == 1) write_due(true);
  }
  if (phase_ != phase::ended) {
    for (const auto &seg : segments_) {
      if (seg->filler) continue;
      for (size_t i = seg->reports_done; i < seg->reports.size(); i++)
        if (!seg->reports[i].text.empty()) player_.message(seg->reports[i].text.c_str());
    }
  }
  dump_file_flush(emit_);
}

void ordered_output::drop() {
  if (!main_) return;
  dump_file_drop_pending(main_);  // text that belongs after what is missing
  detach();
}

void ordered_output::detach() {
  if (!main_) return;
  segments_.clear();
  main_seg_ = nullptr;
  dump_file_set_sink(main_, main_before_);
  main_ = nullptr;
  emit_ = nullptr;
}
