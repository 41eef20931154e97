/*
 * Looks up the converter's messages by number and makes them ready to show. A constant table of
 * rows is copied into the map of a TextTable. A lookup picks the column for the current language
 * id, falls back to German when that column is empty, and hands a copy of the text to ResolveText,
 * which fills placeholders and undoes escapes. The language id is read at each lookup, so it may
 * change after the fill. Start takes it from the registry and then fills the table; without Start,
 * a caller sets the id and calls FillTextTable, in either order.
 */
#include "texts/text_table.h"

#include <cmath>
#include <cstdlib>

#include "locale/code_page.h"
#include "registry/product_tools.h"
#include "runtime/error.h"
#include "runtime/trap.h"

namespace kav {
namespace {

// One message in stored form, before ResolveText. Backslashes are therefore escaped twice in a row
// below: four in the source are two in the stored text and one on the screen, as in
// "Templates\Projects" of 524. A literal "@" needs a backslash before it as well, or it is read as
// a placeholder mark. The German text must not be nullptr, since a string is built from it
// unchecked.
struct Row {
  int32_t id;
  const char* german;
  const char* english;  // nullptr: the same as German
};

// clang-format off
constexpr Row kRows[] = {
    {0, "Single Projekt to Client/Server Projekt", "Single Projekt to ClientServer Projekt"},
    {1, "Wählen Sie bitte den Namen und das Verzeichnis für das Server und Client Projekt.", nullptr},
    {2, "Single-Projekt", nullptr},
    {3, "Name", nullptr},
    {4, "Verzeichnis", "Path"},
    {5, "Server-Projekt", nullptr},
    {6, "Name", nullptr},
    {7, "Verzeichnis", "Path"},
    {8, "Client-Projekt", nullptr},
    {9, "Name", nullptr},
    {10, "Verzeichnis", "Path"},
    {11, "Information", nullptr},
    {51, "Abbrechen", "Cancel"},
    {52, "Starten", "Start"},
    {100, "Verzeichnis auswählen", "Verzeichnis Auswählen"},
    {101, "Laufwerk", "Laufwerk Auswahl"},
    {102, "Verzeichnis", "Verzeichnis Auswahl"},
    {103, "Abbrechen", nullptr},
    {104, "OK", nullptr},
    {500, "Bitte Geben Sie das Server Projekt Pfad an.", nullptr},
    {501, "Bitte Geben Sie das Server Projekt Namen an.", nullptr},
    {502, "Die Pfad Angabe für Server Projekt enthält unerlaubte Zeichen   @1@   ", nullptr},
    {503, "Die Projektnamen Angabe für Server Projekt enthält unerlaubte Zeichen   @1@   ", nullptr},
    {504, "Das Verzeichnis '@1@' ist nicht vorhanden", nullptr},
    {505, "Laufwerk nicht vorhanden.", nullptr},
    {506, "Die ausgewählte Verzeichnis für Server Projekt ist nicht leer, es können eventuell Dateien überschrieben werden. Wollen Sie trotzdem weiter machen?", nullptr},
    {510, "Bitte Geben Sie das Client Projekt Pfad an.", nullptr},
    {511, "Bitte Geben Sie das Client Projekt Namen an.", nullptr},
    {512, "Die Pfad Angabe für Client Projekt enthält unerlaubte Zeichen   @1@   ", nullptr},
    {513, "Die Projektname Angabe für Client Projekt enthält unerlaubte Zeichen   @1@   ", nullptr},
    {514, "Das Verzeichnis '@1@' ist nicht vorhanden", nullptr},
    {515, "Laufwerk nicht vorhanden.", nullptr},
    {516, "Die ausgewählte Verzeichnis für Client Projekt ist nicht leer, es können eventuell Dateien überschrieben werden. Wollen Sie trotzdem weiter machen?", nullptr},
    {520, "Die Projektnamen dürfen nicht gleichen Namen haben.", nullptr},
    {521, "Die KavorinStudio Pfad konnte nicht gelesen werden.", nullptr},
    {522, "Die KavorinStudio Pfad ist nicht vorhanden.", nullptr},
    {523, "Die KavorinStudio Templates Pfad ist nicht vorhanden.", nullptr},
    {524, "Die KavorinStudio 'Templates\\\\Projects' Pfad ist nicht vorhanden.", nullptr},
    {525, "Die KavorinStudio 'Templates\\\\Projects\\\\Server2' Pfad ist nicht vorhanden.", nullptr},
    {526, "Die angegebene Single Projekt ist nicht vorhanden.", nullptr},
    {530, "Die Pfad Angabe enthält unerlaubte Zeichen   @1@   ", nullptr},
    {800, "Verzeichnis auswählen", "Select Directory"},
    {801, "Laufwerke", "Drives"},
    {802, "Verzeichnisse", "Directories"},
    {803, "Abbrechen", "Cancel"},
    {804, "OK", nullptr},
    {805, "Das angewählte Verzeichnis '@1@' ist nicht vorhanden.", "The selected directory '@1@' does not exist!"},
    {806, "Das Laufwerk '@1@' ist nicht bereit.", "The drive '@1@' is not ready."},
    {807, "Bitte legen Sie in das Laufwerk das entsprechende Speichermedium ein.", "Please insert a storage media into the drive."},
    {808, "Der Verzeichnisname darf folgende Zeichen nicht enthalten:@1@", "The directory name must not contain the characters:@1@"},
    {809, "Das Laufwerk @1@ ist nicht vorhanden.", "The drive @1@ does not exists."},
    {810, "Zielverzeichnis = Quellverzeichnis! Bitte wählen Sie ein anderes Zielverzeichnis.", "Source = Destination! Please select another destination directory."},
    {811, "Der Projektname '@1@' enthält Zeichen, die die Projektdateien nicht aufnehmen können: @2@", "The project name '@1@' contains characters that the project files cannot hold: @2@"},
    {812, "Der Projektname ist zu lang: mit der Endung '.kav-journal' wäre ein Dateiname des Projekts @1@ Bytes lang, das Dateisystem erlaubt höchstens @2@.", "The project name is too long: with the ending '.kav-journal' a file name of the project would be @1@ bytes long; the file system allows at most @2@."},
    {813, "Das Projekt '@1@' ist bereits für das Verzeichnis '@2@' registriert. Soll seine Registrierung auf das neue Verzeichnis umgestellt werden? Das Projekt in '@2@' ist danach im KavorinStudio nicht mehr eingetragen.", "The project '@1@' is already registered for the directory '@2@'. Do you want to move its registration to the new directory? The project in '@2@' will then no longer be listed in the KavorinStudio."},
    {814, "Die Angabe '@1@' ist kein UTF-8-Text: das Byte @2@ an Stelle @3@ ist kein Zeichen.", "The box '@1@' holds text that is not UTF-8: the byte @2@ at position @3@ is no character."},
    {815, "Die Angabe '@1@' enthält das Zeichen @2@, das Windows in Datei- und Verzeichnisnamen nicht erlaubt.", "The box '@1@' holds the character @2@, which Windows does not allow in file and folder names."},
    {816, "Die Angabe '@1@' enthält den Namen '@2@', den Windows für ein Gerät reserviert.", "The box '@1@' holds the name '@2@', which Windows reserves for a device."},
    {817, "Die Angabe '@1@' enthält den Namen '@2@', der auf @3@ endet: Windows lässt Leerzeichen und Punkte am Ende eines Namens weg.", "The box '@1@' holds the name '@2@', which ends in @3@: Windows drops blanks and dots at the end of a name."},
    {820, "Das Verzeichnis '@1@' enthält Dateien des Single-Projekts (von '@2@'). Bitte wählen Sie ein anderes Zielverzeichnis.", "The directory '@1@' holds files of the single project (of '@2@'). Please select another destination directory."},
    {821, "In das Verzeichnis '@1@' schreibt gerade eine andere Konvertierung. Bitte warten Sie, bis sie beendet ist, oder wählen Sie ein anderes Zielverzeichnis.", "Another conversion is writing into the directory '@1@' at this moment. Please wait until it has finished, or select another destination directory."},
    {822, "Die Projektdatenbank '@1@' ist von einem anderen Programm geöffnet; das Verzeichnis '@2@' wird deshalb nicht beschrieben. Bitte schließen Sie das Projekt dort oder wählen Sie ein anderes Zielverzeichnis.", "The project database '@1@' is open in another program, so the directory '@2@' is not written. Please close the project there or select another destination directory."},
    {830, "Wine läuft für das Präfix '@1@'. Solange der wineserver läuft, hält Wine die Registrierung im Speicher und schreibt sie über system.reg und user.reg; der Konverter liest und schreibt sie deshalb nicht. Es wurde nichts konvertiert.", "Wine is running for the prefix '@1@'. While the wineserver runs, Wine keeps the registry in memory and writes it over system.reg and user.reg, so the converter neither reads nor writes them. Nothing was converted."},
    {831, "Beenden Sie Wine mit \"WINEPREFIX='@1@' wineserver -k\" und starten Sie den Konverter erneut.", "Stop Wine with \"WINEPREFIX='@1@' wineserver -k\" and run the converter again."},
    {832, "(wineserver: Prozess @1@)", "(wineserver: process @1@)"},
    {833, "Wine läuft", "Wine is running"},
    {834, "Ob Wine für das Präfix '@1@' läuft, lässt sich nicht feststellen: @2@. Ein laufender wineserver schriebe über system.reg und user.reg; es wurde nichts konvertiert.", "Whether Wine is running for the prefix '@1@' cannot be told: @2@. A running wineserver would write over system.reg and user.reg, so nothing was converted."},
    {835, "Wine unbekannt", "Wine unknown"},
    {840, "Das Mitglied '@1@' der Projektgruppe wurde ausgelassen: @2@", "The group member '@1@' was left out: @2@"},
    {841, "Sein Dateiname hat keinen Punkt.", "Its file name has no dot."},
    {842, "Die Projektdatei '@1@' ist nicht vorhanden.", "The project file '@1@' does not exist."},
    {843, "'@1@' kann kein Unterverzeichnis des Client-Projekts sein.", "'@1@' cannot be a subfolder of the client project."},
    {844, "Die Projektdatei '@1@' konnte nicht geschrieben werden.", "The project file '@1@' could not be written."},
    {845, "Die Datei '@1@' wurde zweimal kopiert, zuerst aus '@2@', dann aus '@3@'; die zweite Kopie bleibt.", "The file '@1@' was copied twice, first from '@2@', then from '@3@'; the second copy stays."},
    {846, "Die Projektgruppe '@1@' hat damit kein Startprojekt.", "The project group '@1@' therefore has no startup project."},
    {1000, "", ""},
    {1001, "Der Konvertierung dauerte ca. '@1@ sek'", nullptr},
    {2000, "Die Konvertierung ist erfolgreich abgeschlossen.", nullptr},
    {2001, "Die Client Daten werden bearbeitet.", nullptr},
    {2002, "Die Server Daten werden bearbeitet.", nullptr},
    {2003, "Die Konvertierung ist fehlgeschlagen.", "The conversion failed."},
    {2004, "Die Konvertierung ist mit Meldungen abgeschlossen.", "The conversion finished with messages."},
};
// clang-format on

std::string Key(int32_t id) { return "R" + std::to_string(id); }

// The number at the start of `s` as Visual Basic's Val reads it: leading blanks skipped, an
// optional sign, digits with at most one decimal point; no number gives 0.
double LeadingNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Set by the first decimal point, so that a second one ends the number: "1.2.3" is read as 1.2.
  bool point = false;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || (s[i] == '.' && !point))) {
    if (s[i] == '.') point = true;
    ++i;
  }
  // Cutting the number out first keeps strtod from reading more than the scan allowed: "1e3" gives
  // 1, not 1000, and "0x10" gives 0. It also supplies the terminating null that a string_view does
  // not promise. An empty cut or a bare sign converts to 0.
  std::string number(s.substr(start, i - start));
  return std::strtod(number.c_str(), nullptr);
}

// Converts a registry text to a 32-bit language id as CLng would: a number, rounded half to
// even; anything else is a type mismatch.
int32_t ToLanguageId(const std::string& text) {
  // The blanks are trimmed from a copy, so the error messages below can quote the value as it was
  // passed in.
  std::string t = text;
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  while (!t.empty() && t.back() == ' ') t.pop_back();
  char* end = nullptr;
  double value = 0;
  // Visual Basic's hexadecimal form: "&H407" is parsed from the third character on and gives 1031.
  // A bare "&H" fails the length test and goes to strtod, which stops at the "&" and so ends in
  // the type mismatch below.
  if (t.size() > 2 && t[0] == '&' && (t[1] == 'H' || t[1] == 'h')) {
    value = static_cast<double>(std::strtoll(t.c_str() + 2, &end, 16));
  } else {
    value = std::strtod(t.c_str(), &end);
  }
  // The parser must have used up the whole text, so "1033x" is refused although it begins with a
  // number. Empty text needs its own test, because there the end pointer already stands on the
  // terminating null. strtod also accepts "inf" and "nan", which the last condition turns away.
  if (t.empty() || end == nullptr || *end != '\0' || !std::isfinite(value)) {
    Raise(err::kTypeMismatch, "Type mismatch: the language id \"" + text + "\" is no number");
  }
  // In the default rounding mode a half goes to the even neighbour: 1032.5 gives 1032 and 1033.5
  // gives 1034.
  double rounded = std::nearbyint(value);
  // The range is tested after rounding and before the cast, as casting a double that does not fit
  // into int32_t is undefined. 2147483647.4 rounds down and passes, while 2147483647.5 rounds up
  // to 2147483648 and is refused. The error number is that of a type mismatch here too; the
  // description alone tells the two apart.
  if (rounded < -2147483648.0 || rounded > 2147483647.0) {
    Raise(err::kTypeMismatch, "Overflow: the language id \"" + text + "\" is out of range");
  }
  return static_cast<int32_t>(rounded);
}

}  // namespace

// The result is used as an index into a TextEntry, so it must stay 0 or 1. For example, 2055 is
// 0x807, whose low ten bits are 0x07, and gives column 0; 1033 is 0x409, leaves 0x09 and gives
// column 1. An id of 0 is tested separately because its low bits do not match German.
int LanguageColumn(int32_t language_id) {
  // The primary language is the low ten bits; 0x07 is German.
  if (language_id == 0 || (language_id & 0x3FF) == 0x07) return 0;
  return 1;
}

// try_emplace leaves an existing entry alone, so a text added before the fill takes precedence
// over the row with the same id, and filling twice changes nothing.
void TextTable::AddResourceText(int32_t id, TextEntry texts) {
  entries_.try_emplace(Key(id), std::move(texts));
}

// A nullptr in the English column is replaced by the German text here, because a std::string
// cannot be built from a null pointer. After the fill both columns are ordinary strings, and the
// lookup needs to test for empty ones only.
void TextTable::FillTextTable() {
  for (const Row& row : kRows) {
    AddResourceText(row.id, TextEntry{row.german, row.english ? row.english : row.german});
  }
}

// Everything before `pos` is finished output and is not looked at again. Each pass takes the
// nearer of the next "@" and the next backslash, and either removes that mark or moves `pos`
// beyond what replaced it, so the loop comes to an end.
std::string ResolveText(std::string text, const std::vector<std::string>& values) {
  size_t pos = 0;
  for (;;) {
    size_t a = text.find('@', pos);
    size_t b = text.find('\\', pos);
    if (a == std::string::npos && b == std::string::npos) break;
    if (a != std::string::npos && (b == std::string::npos || a < b)) {
      size_t c = text.find('@', a + 1);
      // With no partner to the right this "@" opens no placeholder. It is erased, and the scan
      // resumes at the character that moved into its place, since escapes may still follow.
      if (c == std::string::npos) {
        text.erase(a, 1);
        pos = a;
        continue;
      }
      // The number ends at the closing "@" at the latest, because that is no digit. Rounding makes
      // "@1.5@" ask for value 2.
      double n = std::nearbyint(LeadingNumber(std::string_view(text).substr(a + 1)));
      std::string v;
      // Placeholders count from 1, the vector from 0. The bounds are compared as doubles before
      // the cast, so 0, a negative or a huge number selects nothing and leaves `v` empty.
      if (n >= 1 && n <= static_cast<double>(values.size())) v = values[static_cast<size_t>(n) - 1];
      // The replaced length covers both "@" marks. Moving `pos` past the value keeps an "@" or a
      // backslash inside it, such as in a path, from being taken for markup.
      text.replace(a, c - a + 1, v);
      pos = a + v.size();
    } else {
      std::string r;
      if (b + 1 < text.size()) {
        switch (text[b + 1]) {
          case '\\':
            r = "\\";
            break;
          case '@':
            r = "@";
            break;
          case 'n':
            r = "\n";
            break;
          case 't':
            r = "\t";
            break;
          default:
            break;
        }
      }
      // `r` holds one character for a known escape and none otherwise. "\n" thus skips two
      // characters, while "\q" skips the backslash alone and keeps the "q". For a backslash at the
      // very end, `rest` equals the text's length and nothing is appended.
      size_t rest = b + 1 + r.size();
      text = text.substr(0, b) + r + (rest < text.size() ? text.substr(rest) : std::string());
      pos = b + r.size();
      if (r == "@") {
        // "\@1@" shows the placeholder itself: its closing "@" is no lone "@" to drop.
        size_t end = pos;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // At least one digit must stand before the closing "@". In "\@4711" the digits run to the
        // end of the text, so `pos` stays on the first of them.
        if (end > pos && end < text.size() && text[end] == '@') pos = end + 1;
      }
    }
  }
  return text;
}

// Works on a copy, so filling in values leaves the stored entry unchanged for the next lookup.
std::string TextTable::GetResourceText(int32_t id, const std::vector<std::string>& values) const {
  std::string text;
  auto it = entries_.find(Key(id));
  if (it != entries_.end()) {
    text = it->second[static_cast<size_t>(LanguageColumn(language_id_))];
    if (text.empty()) text = it->second[0];
  }
  // The backslash protects the "@" from ResolveText: "\@4711" comes out as "@4711", whereas a
  // plain "@4711" would lose its mark as a lone "@".
  if (text.empty()) text = "\\@" + std::to_string(id);
  return ResolveText(std::move(text), values);
}

void TextTable::Start(ProductTools& tools, UserInterface& ui, std::string_view procedure) {
  Trap(ui, procedure, kFiveBlanks, [&] {
    std::string lcid =
        tools.GetRegistry().ReadValue(Hive::kLocalMachine, kStudioKey, "LCID", kMissing);
    // German is set before the conversion, so if ToLanguageId raises, the assignment below does
    // not happen and 1031 remains.
    language_id_ = 1031;
    if (!EqualsNoCase(lcid, kMissing)) language_id_ = ToLanguageId(lcid);
    return true;
  });
  // Catches two cases: a registry read that failed before any id was set, and a stored "0". Since
  // started() tests for a nonzero id, it is true from here on. The fill stands outside the trapped
  // body, so an error in there does not skip it.
  if (language_id_ == 0) language_id_ = 1031;
  FillTextTable();
}

}  // namespace kav
