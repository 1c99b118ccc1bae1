/*
 * Exercises the property records and the class-name helper. Values go in under a tag with SetChild
 * and come back through typed getters, and both an unknown tag and a value that does not fit the
 * getter must end in a CoreException. The statistics record is read through the same lookup.
 */
#include <BaseApi/Exception.h>
#include <BaseApi/Property.h>

#include <boost/exception/get_error_info.hpp>

#include <gtest/gtest.h>

namespace Vexmor::Core {
namespace {

// get_error_info yields null when the exception carries no such tag; the empty string then makes
// the caller's search fail as an ordinary expectation instead of dereferencing null.
std::string DescriptionOf(const Vexmor::Exception& e) {
    const std::string* description = boost::get_error_info<TagDescription>(e);
    return description ? *description : std::string();
}

TEST(Property, ReadsBackTypedValues) {
    Property record("Record");
    record.SetChild("Width", std::int64_t{-1920});
    record.SetChild("Still", true);
    record.SetChild("Width", std::int64_t{640});  // replaces, does not add
    EXPECT_EQ(record["Width"].GetInt64(), 640);
    EXPECT_TRUE(record["Still"].GetBool());
    EXPECT_EQ(record.GetChildren().size(), 2u);
}

TEST(Property, UnknownTagIsACoreExceptionNamingIt) {
    Property record("Record");
    record.SetChild("Width", std::int64_t{640});
    try {
        (void)record["SampleRate"];
        // Reached only if the lookup does not throw; an exception of another type passes the
        // handler and fails the test as well.
        FAIL() << "no exception";
    } catch (const CoreException& e) {
        EXPECT_NE(DescriptionOf(e).find("SampleRate"), std::string::npos) << DescriptionOf(e);
        EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
    }
}

TEST(Property, ValueOfTheWrongTypeIsACoreException) {
    Property record("Record");
    record.SetChild("Width", std::string("wide"));
    // Leading digits are not enough: the whole text has to be a number.
    record.SetChild("Rate", std::string("44100Hz"));
    record.SetChild("Still", std::string("maybe"));
    EXPECT_THROW(record["Width"].GetInt64(), CoreException);
    EXPECT_THROW(record["Rate"].GetInt64(), CoreException);
    EXPECT_THROW(record["Still"].GetBool(), CoreException);
    // Nothing was ever stored here, so there is no value to convert.
    EXPECT_THROW(Property("Empty").GetInt64(), CoreException);
}

TEST(Property, StatisticsRecordCarriesNameTimeAndCount) {
    const Property record = MakeStatistics("Decoder", 0, 7);
    EXPECT_EQ(record.GetName(), "Decoder");
    EXPECT_EQ(record["Time"].GetInt64(), 0);
    EXPECT_EQ(record["Count"].GetInt64(), 7);
}

TEST(ExtractClassName, TakesTheClassPartOfAQualifiedName) {
    // The second name shows that a return type, a parameter list and a trailing const are ignored;
    // the last has no class part and gives an empty string.
    const std::pair<const char*, const char*> cases[] = {
        {"Vexmor::Proc::Codec::DecoderFFMPEGAudio::GetImplId", "DecoderFFMPEGAudio"},
        {"std::string Vexmor::Proc::Codec::DecoderFFMPEGVideo::GetImplId() const", "DecoderFFMPEGVideo"},
        {"Decoder::GetImplId", "Decoder"},
        {"GetImplId", ""},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(ExtractClassName(name), expected) << name;
}

}  // namespace
}  // namespace Vexmor::Core
