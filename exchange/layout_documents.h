// layout_documents.h: the two documents that the field table writes and the project checks in,
// as text: the tables of docs/link.md and the C header include/vekpslink/link_layout.h.
// `vek-controller layout --markdown` and `--c-header` print them; tools/layout_files.cmake
// writes them into the files, and fails a test when a file is not what they say now.
//
// They are built into a small library of their own (vekps_layout_documents), beside the field
// table but outside the product library, which never writes documents.
#ifndef VEKPSLINK_EXCHANGE_LAYOUT_DOCUMENTS_H
#define VEKPSLINK_EXCHANGE_LAYOUT_DOCUMENTS_H

#include <cstdint>
#include <string>

#include "exchange/field_table.h"

namespace vekps {

// The parts of docs/link.md that the field table writes: the table of the four objects, then the
// tables of both blocks, each part between its marker lines, so that whatever writes them into
// the document needs to know no part by name.
std::string LayoutMarkdown();

// include/vekpslink/link_layout.h, whole.
std::string LayoutCHeader();

// The layout digest as a trace writes it: "0x" and sixteen hex digits.
std::string LayoutDigestText();

// A field's shape in words: "word", "record of 4", "table of 2 x 500, count NextDieTableACount".
std::string ShapeText(const FieldInfo& field);

// A byte offset in hex, in at least `digits` digits: "0x0010".
std::string ByteOffsetText(uint32_t byteOffset, int digits);

}  // namespace vekps

#endif  // VEKPSLINK_EXCHANGE_LAYOUT_DOCUMENTS_H
