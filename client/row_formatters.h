#ifndef CLIENT_ROW_FORMATTERS_H
#define CLIENT_ROW_FORMATTERS_H

// Formatting on several cores: the rows of one result go in order, in
// batches, to formatter threads that write each row's text (the values in
// every form the table's row writer gives them) into buffers of their own;
// the caller's thread joins the batches in order into the writer's output
// stream and, for extended INSERT statements, packs the row lists into
// statements with the writer's own packer, so that the bytes are those of
// the serial writer.
//
// The caller's thread owns the writer, its stream and its packer
// throughout; formatter threads see only copies of the writer's settings,
// a batch's copied rows and the batch's output. Each batch moves between
// the caller and one formatter under the object's lock.

#include "row_writers.h"

struct row_formatters;

// Formatter threads (`threads` of them) for the rows of writer w, which
// must outlive them. Null when they cannot be had (memory, threads): the
// caller then writes the rows itself.
row_formatters *start_row_formatters(row_writer &w, unsigned int threads);

// Takes a copy of one row (its values and lengths, one per column) as the
// next in order. Batches that are formatted are joined into the writer's
// stream on the way; checks the stream (check_io) after each.
void format_row(row_formatters *f, NUVRA_ROW row, const unsigned long *lengths);

// Takes a piece of rows taken from the result (nuvra_take_rows) as the next
// in order, without copying them: a formatter reads them where they lie,
// and the piece is given back (nuvra_release_rows) once its text is
// joined, or when the formatters end.
void format_taken_rows(row_formatters *f, NUVRA_TAKEN_ROWS *rows);

// Joins every row taken, in order, ends the threads and frees everything.
// The writer's finish_rows is the caller's, after this. Null is accepted.
void finish_row_formatters(row_formatters *f);

// Ends the threads and frees everything without joining what is left (the
// run is ending on an error). Null is accepted.
void abandon_row_formatters(row_formatters *f);

#endif
