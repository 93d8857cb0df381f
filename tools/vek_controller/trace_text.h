// trace_text.h: how trace info and trace show word a trace's times and its end.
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

// Whether the trace ended cleanly, and why.
inline std::string EndText(const trace::Trace& trace) {
    return !trace.endReason
               ? "did not end cleanly: the recorder was stopped abruptly or failed; valid up "
                 "to its last whole line"
               : "ended cleanly (" + Name(*trace.endReason) + ")";
}

}  // namespace vekctl

#endif  // VEKPSLINK_TOOLS_VEK_CONTROLLER_TRACE_TEXT_H
