// trace_text.h: how replay, trace info and trace show word a trace's notes, times and end.
#ifndef VEKPSLINK_TOOLS_VEK_CONTROLLER_TRACE_TEXT_H
#define VEKPSLINK_TOOLS_VEK_CONTROLLER_TRACE_TEXT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "controller/trace/format.h"

namespace vekctl {

// Microseconds as seconds, "1.250000 s".
inline std::string Seconds(int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(us) / 1e6);
    return text;
}

// What the reader noted of the trace, one line each on standard error:
// "vek-controller: note: FILE:LINE: ...".
inline void PrintNotes(const trace::Trace& trace) {
    for (const std::string& note : trace.notes) {
        std::fprintf(stderr, "vek-controller: note: %s\n", note.c_str());
    }
}

// Whether the trace ended cleanly, and why.
inline std::string EndText(const trace::Trace& trace) {
    return !trace.endReason
               ? "did not end cleanly: the recorder was stopped abruptly or failed; valid up "
                 "to its last whole line"
               : "ended cleanly (" + Name(*trace.endReason) + ")";
}

}  // namespace vekctl

#endif  // VEKPSLINK_TOOLS_VEK_CONTROLLER_TRACE_TEXT_H
