// Where the invoice layout puts each control's text, worked out from the
// layout and facts about the fonts (a fixed-pitch cell of half an em, the
// face's ascent), not from the placement code under test.
#ifndef KVD27_TESTS_RENDER_EXPECTED_H_
#define KVD27_TESTS_RENDER_EXPECTED_H_

#include <string>
#include <vector>

#include "platform/report.h"

namespace kvd27::render_test {

struct ExpectedText {
  int control = 0;  // 1-based control number
  std::string text;  // as shown: a boxed text only as far as its box holds whole characters
  bool right_aligned = false;
  bool boxed = false;  // given a box, and clipped to it
  bool fixed_pitch = false;
  double cell = 0;          // fixed pitch: advance of every character
  double start = 0;         // left end of the text, when it is known from the layout alone
  double right = 0;         // right-aligned: the box's right edge
  double last_advance = 0;  // right-aligned proportional text: its last character's advance
  double baseline = 0;
  std::vector<std::string> chars;  // the text's characters (UTF-8 each)
};

// Every control of the page with a text, in control order. Coordinates
// are page units (thousandths of an inch).
std::vector<ExpectedText> ExpectedTexts(const PageModel& page);

}  // namespace kvd27::render_test

#endif  // KVD27_TESTS_RENDER_EXPECTED_H_
