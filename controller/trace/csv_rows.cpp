#include "controller/trace/csv_rows.h"

#include <vector>

#include "controller/trace/answer_times.h"

namespace vekctl::trace {

const char* const CycleCsvHeader =
    "cycle,command_us,echo_us,command,echo,answer_us,whole,why,changed_fields\n";
const char* const ChangeCsvHeader = "cycle,phase,t_us,field,item,old,new\n";

std::string CsvField(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        return std::string(value);
    }
    std::string quoted = "\"";
    for (const char c : value) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    quoted += '"';
    return quoted;
}

uint32_t ChangedItems(const Cycle& cycle) {
    uint32_t writes = 0;
    for (const JournalItem& item : cycle.journal) {
        writes += item.access == JournalAccess::Write ? 1 : 0;
    }
    return static_cast<uint32_t>(cycle.setup.size() + cycle.answer.size()) + writes;
}

bool CycleWhole(const Cycle& cycle) {
    return cycle.commandWhole && cycle.echo && cycle.echoWhole;
}

const std::string& CycleWhy(const Cycle& cycle) {
    return !cycle.commandWhole ? cycle.commandWhy : cycle.echoWhy;
}

void AppendCycleCsv(std::string& out, const Cycle& cycle) {
    const std::optional<int64_t> answer = AnswerUs(cycle);
    out += std::to_string(cycle.number) + ',' + std::to_string(cycle.commandUs) + ',';
    out += cycle.echo ? std::to_string(cycle.echoUs) : std::string();
    out += ',' + std::to_string(cycle.command) + ',';
    out += cycle.echo ? std::to_string(*cycle.echo) : std::string();
    out += ',';
    out += answer ? std::to_string(*answer) : std::string();
    out += CycleWhole(cycle) ? ",1," : ",0,";
    out += CsvField(CycleWhy(cycle));
    out += ',' + std::to_string(ChangedItems(cycle)) + '\n';
}

namespace {

std::string Words(const std::vector<int32_t>& words) {
    std::string text;
    for (const int32_t word : words) {
        text += (text.empty() ? "" : " ") + std::to_string(word);
    }
    return text;
}

void AppendRow(std::string& out, uint64_t cycle, const char* phase, int64_t tUs, const Place& item,
               const std::string& oldWords, const std::string& newWords) {
    out += std::to_string(cycle) + ',' + phase + ',' + std::to_string(tUs) + ',';
    out += CsvField(item.field->name) + ',' + CsvField(item.Text()) + ',';
    out += CsvField(oldWords) + ',' + CsvField(newWords) + '\n';
}

}  // namespace

void AppendChangeCsv(std::string& out, const Cycle& cycle) {
    for (const Change& change : cycle.setup) {
        AppendRow(out, cycle.number, "setup", change.tUs, change.item, Words(change.oldWords),
                  Words(change.newWords));
    }
    for (const Change& change : cycle.answer) {
        AppendRow(out, cycle.number, "answer", change.tUs, change.item, Words(change.oldWords),
                  Words(change.newWords));
    }
    for (const JournalItem& item : cycle.journal) {
        if (item.access == JournalAccess::Write) {
            AppendRow(out, cycle.number, item.outside ? "setup" : "answer", item.tUs, item.item, "",
                      Words(item.words));
        }
    }
}

}  // namespace vekctl::trace
