/*
 * Prints one node field as a table split across its columns: a title line, then for each block the
 * i numbers as headings and one line per row j. A single item array is refilled for headings and
 * rows in turn, so each line must be written before the next is assembled.
 */
#include "output/field_printout.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "records/text_output.h"

namespace ductflow {

namespace {

// The edit formats below repeat this width as 1 + 11 integers and 12 reals, so they must change
// with it.
constexpr int kBlockColumns = 12;

// Row j and the values of one block; the same storage serves the column
// headers (the i numbers only).
using BlockItems = std::array<OutItem, kBlockColumns + 1>;

// Expanding the index pack constructs each element from 0, so OutItem needs no default
// constructor.
template <std::size_t... k>
BlockItems zeroItems(std::index_sequence<k...>) {
  return {{(static_cast<void>(k), OutItem(0))...}};
}

}  // namespace

void printField(RecordSink& listing, const SolverState& s, const Field& field,
                std::string_view title) {
  writeEdited(listing, "(2X,26('*-'),5X,A6,5X,26('-*'))", {OutItem(title)});

  BlockItems items = zeroItems(std::make_index_sequence<kBlockColumns + 1>());
  // Rounds up without an empty last block: ni = 24 gives 2 blocks, ni = 25 gives 3, the last with
  // one column.
  const int blockCount = (s.ni - 1) / kBlockColumns + 1;
  for (int b = 1; b <= blockCount; ++b) {
    const int iFirst = kBlockColumns * (b - 1) + 1;
    const int iLast = std::min(s.ni, kBlockColumns * b);
    const auto columns = static_cast<std::size_t>(iLast - iFirst + 1);

    for (int i = iFirst; i <= iLast; ++i) items[static_cast<std::size_t>(i - iFirst)] = OutItem(i);
    writeEdited(listing, "(3X,'I = ',I3,11I10)", std::span<const OutItem>(items.data(), columns));
    writeEdited(listing, "(2X,'J')", std::span<const OutItem>());

    // Descending j puts the largest y at the top of the table.
    for (int j = s.nj; j >= 1; --j) {
      items[0] = OutItem(j);
      for (int i = iFirst; i <= iLast; ++i) {
        items[static_cast<std::size_t>(i - iFirst + 1)] =
            OutItem(field[static_cast<std::size_t>(s.node(i, j))]);
      }
      // The span leaves out items still held from a wider block or the headings.
      writeEdited(listing, "(1X,I3,1P,12E10.2)",
                  std::span<const OutItem>(items.data(), columns + 1));
    }
  }
}

}  // namespace ductflow
