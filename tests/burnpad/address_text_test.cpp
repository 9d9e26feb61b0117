// The download address as the operator types it: up to eight hexadecimal digits after an optional
// "0x", nothing else.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "address_text.h"

namespace {

// Runs Worker_ParseAddress over a table of operator texts, each paired with the address it must
// yield or with nullopt for a text that must be refused. One parameterized test body serves every
// row, and the instantiation at the end supplies the rows and builds a test name from each text.
// The output variable starts at a marker value, so a single comparison covers both outcomes: a
// parsed address must replace the marker and a refusal must leave it.
struct Case {
  const char* text;
  std::optional<uint32_t> address;  // nullopt: refused
};

class AddressText : public ::testing::TestWithParam<Case> {};

TEST_P(AddressText, TakesOneToEightHexDigitsAfterAnOptionalPrefixAndNothingElse) {
  const Case& c = GetParam();
  uint32_t address = 0x5A5A5A5Au;
  const bool taken = Worker_ParseAddress(c.text, &address);
  EXPECT_EQ(taken, c.address.has_value());
  EXPECT_EQ(address, c.address.value_or(0x5A5A5A5Au)) << "a refused text leaves the address alone";
}

INSTANTIATE_TEST_SUITE_P(Texts, AddressText,
                         ::testing::Values(Case{"0x08000000", 0x08000000u}, Case{"08000000", 0x08000000u},
                                           Case{"8000000", 0x08000000u}, Case{"0X0800abCD", 0x0800ABCDu},
                                           Case{"0", 0u}, Case{"ffffffff", 0xFFFFFFFFu},
                                           Case{"108000000", std::nullopt},   // a ninth digit
                                           Case{"0x108000000", std::nullopt},
                                           Case{"0800 0000", std::nullopt},   // a space inside
                                           Case{"08O00000", std::nullopt},    // the letter O
                                           Case{"G8000000", std::nullopt}, Case{"", std::nullopt},
                                           Case{"0x", std::nullopt}, Case{" 08000000", std::nullopt},
                                           Case{"08000000 ", std::nullopt}, Case{"-1", std::nullopt},
                                           Case{"0x0x8", std::nullopt}, Case{"x8", std::nullopt}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           // The index keeps names unique and non-empty: the empty text becomes
                           // "11_".
                           std::string name = std::to_string(i.index) + "_";
                           // GoogleTest accepts only letters, digits and underscores here, so "-1"
                           // at index 15 becomes "15__1". The cast matters because isalnum is
                           // undefined for negative char values.
                           for (const char* c = i.param.text; *c; c++) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

}  // namespace
