// journal_record.h: the two recorders behind Record (record.h). RecordJournal drains the journal
// that the path server's own library writes; RecordObserver observes the two blocks.
#ifndef VEKPSLINK_CONTROLLER_TRACE_JOURNAL_RECORD_H
#define VEKPSLINK_CONTROLLER_TRACE_JOURNAL_RECORD_H

#include <optional>

#include "controller/trace/record.h"

namespace vekctl {

// Creates the journal (or takes over a stale one), tells `started`, and records every cycle
// that an attached library journals until the options or a stop end the recording. Empty, with
// nothing written, when no library attached while handshakes went by on the link (a path server
// on another library): the caller then observes the link instead.
std::optional<RecordSummary> RecordJournal(const RecordOptions& options);

// Observes the two blocks; the link must exist.
RecordSummary RecordObserver(const RecordOptions& options);

}  // namespace vekctl

#endif  // VEKPSLINK_CONTROLLER_TRACE_JOURNAL_RECORD_H
