// SPDX-License-Identifier: GPL-3.0-or-later
// Random catalogue files through ReadCatalogueLine, LoadLanguage, SelectLanguage and
// SetDefaultLanguage, and random formats with random arguments through the message formatter.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/format.h"
#include "fuzz/fuzz_drive.h"
#include "tests/catalog/memory_dos.h"

namespace {

using torbel::catalog::Catalogue;
using torbel::catalog::CatalogueLine;
using torbel::catalog::FormatArg;
using torbel::catalog::MessageTable;
using torbel::fuzz::Finding;

// Runs after each step that can change the table or the catalogue's current fields, so an overlong
// text is noticed close to the step that let it in. The limits are inclusive: a name of exactly
// kMaxName characters passes.
void CheckTable(const Catalogue& catalogue, const MessageTable& table) {
  if (catalogue.SectionName().size() > torbel::catalog::kMaxName ||
      catalogue.DefaultName().size() > torbel::catalog::kMaxName ||
      catalogue.MessageText().size() > torbel::catalog::kMaxText) {
    Finding("a catalogue field beyond its limit");
  }
  // A null text only means that the number has no message, which random files may well cause, so
  // it is no finding.
  for (uint16_t number = 0; number < 64; ++number) {
    const std::string* text = table.LookupMessage(number);
    if (text != nullptr && text->size() > torbel::catalog::kMaxText) {
      Finding("a message beyond its limit");
    }
  }
}

// The caller owns texts and must keep it alive and unchanged for as long as it uses the returned
// arguments, which are built from its strings.
std::vector<FormatArg> Arguments(FuzzedDataProvider& input, std::vector<std::string>& texts) {
  std::vector<FormatArg> args;
  const size_t count = input.ConsumeIntegralInRange<size_t>(0, 4);
  // Each pass adds at most one text, so this room is enough and push_back never moves the strings;
  // an argument that refers to its text would dangle if they moved.
  texts.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    switch (input.ConsumeIntegralInRange<int>(0, 2)) {
      case 0:
        args.emplace_back(input.ConsumeIntegral<long>());
        break;
      case 1:
        args.push_back(FormatArg::Character(input.ConsumeIntegral<char>()));
        break;
      default:
        texts.push_back(input.ConsumeRandomLengthString(64));
        args.emplace_back(texts.back());
        break;
    }
  }
  return args;
}

void FuzzFormat(FuzzedDataProvider& input) {
  const std::string format = input.ConsumeRandomLengthString(128);
  std::vector<std::string> texts;
  const std::vector<FormatArg> args = Arguments(input, texts);
  // The bound is the format plus all texts plus 600 per argument: a format of 10 characters with
  // one text of 5 may give at most 615. Without arguments the output may not be longer than the
  // format.
  size_t room = format.size();
  for (const std::string& text : texts) room += text.size();
  const std::string out = torbel::catalog::Format(format, std::span<const FormatArg>(args));
  // Each conversion adds at most its field: width and precision are bounded.
  if (out.size() > room + args.size() * 600) Finding("a formatted text beyond its arguments");
  if (format.find('%') == std::string::npos && out != format) Finding("a plain text changed");
}

void FuzzCatalogue(FuzzedDataProvider& input) {
  MessageTable table;
  torbel::catalog::testing::MemoryDos dos;
  torbel::catalog::testing::RecordingConsole console;
  Catalogue catalogue(dos, console, table);
  const std::string language = input.ConsumeRandomLengthString(48);
  const bool explicit_name = input.ConsumeBool();
  const bool read_only = input.ConsumeBool();
  // Takes all the bytes that are left, so the language and both flags have to be drawn before it.
  auto file = dos.AddHostFile("TORBEL.MSG", input.ConsumeRemainingBytesAsString());
  file->read_only = read_only;
  if (catalogue.OpenCatalogue("TORBEL.MSG", "torbel") != 0) return;
  const int16_t result = catalogue.LoadLanguage(language, explicit_name);
  // Tests only the range, which relies on these two constants being the lowest and the highest
  // result.
  if (result < torbel::catalog::kLanguageNotDefined || result > torbel::catalog::kNoCatalogue) {
    Finding("a LoadLanguage result outside its set");
  }
  CheckTable(catalogue, table);
  // Reads on from wherever LoadLanguage stopped. The count bounds a reader that never reports the
  // end: for a file of 3 bytes the counts 0 to 4 pass and the sixth line is a finding.
  for (size_t lines = 0; catalogue.ReadCatalogueLine() != CatalogueLine::EndOfCatalogue; ++lines) {
    if (lines > file->data.size() + 1) Finding("more catalogue lines than bytes");
    CheckTable(catalogue, table);
  }
  // The loop above has left the catalogue at its end, so these calls must cope with that position.
  // Their results are ignored; what counts is that the table stays within its limits.
  catalogue.SelectLanguage(language, explicit_name);
  catalogue.SetDefaultLanguage(language);
  catalogue.SelectLanguage("", false);
  CheckTable(catalogue, table);
  for (uint16_t number = 0; number < 64; ++number) {
    if (const std::string* text = table.LookupMessage(number)) {
      // A text from a random file may hold conversions that do not fit these three arguments in
      // type or number; formatting must survive that, and the output is dropped.
      torbel::catalog::Format(*text, {"NOTES.TXT", 42L, FormatArg::Character('C')});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The first draw picks the half to run, so one input exercises either the formatter or the
  // catalogue.
  if (input.ConsumeBool()) {
    FuzzFormat(input);
  } else {
    FuzzCatalogue(input);
  }
  return 0;
}
