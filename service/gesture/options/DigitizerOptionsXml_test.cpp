/*
 * Tests the options reader and writer on small documents: first-name-wins lookup without regard to
 * case, resolution against the global record, the stale snapshot until the next resolve, logging
 * of a missing global element, and the attribute forms the writer produces.
 */
#include "service/gesture/options/DigitizerOptionsXml.h"

#include <gtest/gtest.h>

#include "commonlib/config/ConfigTestSupport.h"

namespace KX_MT_Service {
namespace {

using config_test::LogCapture;

// "paint.exe" collides with "Paint.exe" without regard to case and is dropped; the entry with no
// name is skipped.
constexpr char kOptionsDocument[] = R"(<digitizer_options>
  <global>
    <dbclick_optimize enable="TRUE" interval="400" dis="6.5" />
    <writing_optimize enable="false" max_length_of_pen_up="3" max_wait_frame_count="2" ratio_area_decrease_to="0.5" />
  </global>
  <app_options name="Paint.exe">
    <dbclick_optimize enable="yes" interval="250" />
    <writing_optimize enable="true" />
  </app_options>
  <app_options name="paint.exe">
    <dbclick_optimize enable="false" interval="999" />
  </app_options>
  <app_options>
    <dbclick_optimize interval="1" />
  </app_options>
</digitizer_options>)";

struct Document {
    // Root dereferences the root element, so the text must contain one.
    explicit Document(const char* text) { EXPECT_EQ(document.Parse(text), tinyxml2::XML_SUCCESS); }
    tinyxml2::XMLElement& Root() { return *document.RootElement(); }
    tinyxml2::XMLDocument document;
};

// Arguments follow the field order: click enable, interval, distance, writing enable, pen-up
// length, wait frame count, ratio.
DigitizerOptions Options(int clickEnable, int interval, double dis, int writingEnable, double penUp, int wait,
                         double ratio) {
    return {clickEnable, interval, dis, writingEnable, penUp, wait, ratio};
}

TEST(DigitizerOptionsXml, ReadsGlobalAndApplicationsFirstNameWins) {
    Document doc(kOptionsDocument);
    DigitizerAppOptionsSet set;
    ASSERT_TRUE(ParseDigitizerOptions(doc.Root(), set));
    // enable="TRUE" reads as 1 and enable="false" as 0.
    EXPECT_EQ(set.global, Options(1, 400, 6.5, 0, 3, 2, 0.5));
    ASSERT_EQ(set.apps.size(), 1u);
    const DigitizerAppOptions& paint = set.apps.at("PAINT.EXE");
    // "yes" is neither true nor false: the enable stays unset.
    EXPECT_EQ(paint.asRead, Options(-1, 250, -1, 1, -1, -1, -1));
    // Interval 250 and writing enable 1 come from the application; the unset click enable takes
    // the global 1, and dis, pen-up, wait and ratio take 6.5, 3, 2 and 0.5.
    EXPECT_EQ(paint.resolved, Options(1, 250, 6.5, 1, 3, 2, 0.5));
}

TEST(DigitizerOptionsXml, LookupGivesTheResolvedRecordAsOfTheLastResolve) {
    Document doc(kOptionsDocument);
    DigitizerAppOptionsSet set;
    ASSERT_TRUE(ParseDigitizerOptions(doc.Root(), set));
    EXPECT_EQ(GetDigitizerOptionsForApp("notepad.exe", set), set.global);

    set.global.maxWaitFrameCount = 7;
    // The stored resolved record still holds 2 until the next resolve.
    EXPECT_EQ(GetDigitizerOptionsForApp("paint.EXE", set).maxWaitFrameCount, 2);
    ResolveDigitizerAppOptions(set);
    EXPECT_EQ(GetDigitizerOptionsForApp("paint.EXE", set).maxWaitFrameCount, 7);
    EXPECT_EQ(GetDigitizerOptionsForApp("paint.EXE", set).dbclickInterval, 250);
}

TEST(DigitizerOptionsXml, MissingGlobalReadsNothingAndIsLogged) {
    LogCapture log;
    Document doc(R"(<digitizer_options><app_options name="a.exe"><dbclick_optimize interval="5" /></app_options></digitizer_options>)");
    DigitizerAppOptionsSet set;
    EXPECT_FALSE(ParseDigitizerOptions(doc.Root(), set));
    EXPECT_TRUE(set.apps.empty());
    // Nothing was read, so the global record keeps its defaults.
    EXPECT_EQ(set.global, DigitizerOptions{});
    EXPECT_TRUE(LogCapture::HasError(log.Text(), "load global option of digitizer_options fail.\n"));
}

TEST(DigitizerOptionsXml, WritesOnlySetFieldsInTheirForms) {
    Document doc(R"(<digitizer_options>
  <global><dbclick_optimize enable="true" interval="1" dis="1" /><writing_optimize /></global>
  <app_options name="Paint.exe"><dbclick_optimize interval="1" /><writing_optimize ratio_area_decrease_to="0.9" /></app_options>
  <app_options name="other.exe"><dbclick_optimize interval="77" /></app_options>
</digitizer_options>)");
    DigitizerAppOptionsSet set;
    set.global = Options(0, 300, 2.25, 1, -1, 3, -1);
    DigitizerAppOptions paint;
    paint.asRead = Options(-1, 150, -1, -1, 4.5, -1, -1);
    // Stored under an upper-case name, it still matches the "Paint.exe" element.
    set.apps.emplace("PAINT.EXE", paint);
    UpdateDigitizerOptions(doc.Root(), set);

    // Compact printing leaves no whitespace between elements, so the output compares as one
    // string.
    tinyxml2::XMLPrinter printer(nullptr, true);
    doc.document.Print(&printer);
    // Global enable 0 gives "false" and 2.25 gives "2.250000", while unset pen-up and ratio add
    // nothing; in Paint.exe interval 1 becomes 150, ratio 0.9 stays because the record's ratio is
    // -1, and pen-up is appended; other.exe has no entry and is unchanged.
    EXPECT_STREQ(printer.CStr(),
                 "<digitizer_options><global><dbclick_optimize enable=\"false\" interval=\"300\" dis=\"2.250000\"/>"
                 "<writing_optimize enable=\"true\" max_wait_frame_count=\"3\"/></global>"
                 "<app_options name=\"Paint.exe\"><dbclick_optimize interval=\"150\"/>"
                 "<writing_optimize ratio_area_decrease_to=\"0.9\" max_length_of_pen_up=\"4.500000\"/></app_options>"
                 "<app_options name=\"other.exe\"><dbclick_optimize interval=\"77\"/></app_options>"
                 "</digitizer_options>");
}

TEST(DigitizerOptionsXml, UpdateWithoutGlobalStillWritesApplications) {
    LogCapture log;
    Document doc(R"(<digitizer_options><app_options name="a.exe"><dbclick_optimize /></app_options></digitizer_options>)");
    DigitizerAppOptionsSet set;
    DigitizerAppOptions a;
    a.asRead = Options(1, -1, -1, -1, -1, -1, -1);
    set.apps.emplace("a.exe", a);
    UpdateDigitizerOptions(doc.Root(), set);
    // The enable 1 is written as "true" although the global element is missing.
    EXPECT_STREQ(doc.Root().FirstChildElement("app_options")->FirstChildElement("dbclick_optimize")->Attribute("enable"),
                 "true");
    EXPECT_TRUE(LogCapture::HasError(log.Text(), "load global option of digitizer_options fail.\n"));
}

}  // namespace
}  // namespace KX_MT_Service
