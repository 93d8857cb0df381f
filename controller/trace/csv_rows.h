// trace/csv_rows.h: the rows of `trace export`, as CSV (RFC 4180): one row per cycle, or one
// row per item that changed. The face writes them where it is told; the rows are made here, a
// cycle at a time, so that an export holds no more than the reader does.
#ifndef VEKPSLINK_CONTROLLER_TRACE_CSV_ROWS_H
#define VEKPSLINK_CONTROLLER_TRACE_CSV_ROWS_H

#include <string>
#include <string_view>

#include "controller/trace/format.h"

namespace vekctl::trace {

// A value as a CSV field: as it is, or within double quotes, with each quote doubled, where it
// holds a comma, a double quote, a carriage return or a line feed.
std::string CsvField(std::string_view value);

// The header row of the rows per cycle, with its newline:
// cycle,command_us,echo_us,command,echo,answer_us,whole,why,changed_fields
extern const char* const CycleCsvHeader;
// The row of a cycle, with its newline, appended to `out`. Without an echo, echo_us, echo and
// answer_us are empty; answer_us is empty too where the echo has no time of its own
// (AnswerUs). whole is 1 when the command and the echo are whole; why is the command's reason,
// else the echo's. changed_fields counts an observer's setup and answer changes, a journal's
// writes.
void AppendCycleCsv(std::string& out, const Cycle& cycle);

// The header row of the rows per change: cycle,phase,t_us,field,item,old,new
extern const char* const ChangeCsvHeader;
// A row for each item that changed in the cycle, in order: an observer's setup changes, then
// its answer changes; a journal's writes (phase "setup" for those outside the cycle, before its
// command, "answer" for the others), whose old words the journal does not tell (empty). Words
// are written as in `trace show`, separated by spaces.
void AppendChangeCsv(std::string& out, const Cycle& cycle);

// What changed_fields counts.
uint32_t ChangedItems(const Cycle& cycle);
// Whether the command and the echo are whole, and if not, the first reason.
bool CycleWhole(const Cycle& cycle);
const std::string& CycleWhy(const Cycle& cycle);

}  // namespace vekctl::trace

#endif
