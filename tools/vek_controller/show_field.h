// show_field.h: a field of the block as dump, get and watch show it, as text or as JSON.
#ifndef VEKPSLINK_TOOLS_VEK_CONTROLLER_SHOW_FIELD_H
#define VEKPSLINK_TOOLS_VEK_CONTROLLER_SHOW_FIELD_H

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "controller/controller_link.h"

namespace vekctl {

const char* EventName(LinkEvent event);
inline constexpr LinkEvent BothEvents[] = {LinkEvent::PsToSys, LinkEvent::SysToPs};

// The words' values, as text and as a JSON array.
std::string Words(const ControllerLink& link, const std::vector<uint32_t>& words);
nlohmann::ordered_json WordsJson(const ControllerLink& link, const std::vector<uint32_t>& words);
// How many entries of a table are shown: all of them, or those its count covers.
uint32_t EntriesShown(const ControllerLink& link, const vekps::FieldInfo& table, bool all);
nlohmann::ordered_json FieldJson(const ControllerLink& link, const vekps::FieldInfo& field,
                                 bool all);
// The field as lines for people, two spaces in.
void PrintField(const ControllerLink& link, const vekps::FieldInfo& field, bool all);

}  // namespace vekctl

#endif  // VEKPSLINK_TOOLS_VEK_CONTROLLER_SHOW_FIELD_H
