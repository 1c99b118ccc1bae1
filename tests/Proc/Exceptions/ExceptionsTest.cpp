#include <Exceptions.h>

#include <stdexcept>
#include <thread>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/errinfo_api_function.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception_ptr.hpp>

#include <gtest/gtest.h>

namespace Vexmor::Proc {
namespace {

const std::string MESSAGE = "Can't open decoder for stream specified.";

[[noreturn]] void ThrowDecoderFailure() { THROW_EXCEPTION(DecoderException() << TagDescription(MESSAGE)); }

[[noreturn]] void ThrowFilterFailure() {
    THROW_EXCEPTION(FilterException() << TagDescription("Input codec format is null"));
}

[[noreturn]] void ThrowMediaMismatch() {
    THROW_EXCEPTION(DecoderException()
                    << TagDescription("Media type of input stream is incompatible with subtitle decoder.")
                    << TagMediaType(MEDIA_TYPE_VIDEO));
}

[[noreturn]] void ThrowInvalidArgument() { THROW_EXCEPTION(std::invalid_argument("parentStream is NULL.")); }

template <class E, class F>
E Caught(F&& raise) {
    try {
        raise();
    } catch (const E& e) {
        return e;
    }
    ADD_FAILURE() << "nothing of that type was thrown";
    throw std::logic_error("unreachable");
}

TEST(ThrowException, CarriesDescriptionCallStackAndLocationButWhatIsNotTheMessage) {
    const DecoderException e = Caught<DecoderException>(ThrowDecoderFailure);
    const std::string* description = boost::get_error_info<TagDescription>(e);
    ASSERT_NE(description, nullptr);
    EXPECT_EQ(*description, MESSAGE);
    const std::string* stack = boost::get_error_info<TagCallStack>(e);
    ASSERT_NE(stack, nullptr);
    EXPECT_FALSE(stack->empty());
    EXPECT_EQ(std::string(e.what()).find(MESSAGE), std::string::npos);

    const char* const* file = boost::get_error_info<boost::throw_file>(e);
    const int* line = boost::get_error_info<boost::throw_line>(e);
    const char* const* function = boost::get_error_info<boost::throw_function>(e);
    ASSERT_NE(file, nullptr);
    ASSERT_NE(line, nullptr);
    ASSERT_NE(function, nullptr);
    EXPECT_NE(std::string(*file).find("ExceptionsTest.cpp"), std::string::npos);
    EXPECT_GT(*line, 0);
    EXPECT_NE(std::string(*function).find("ThrowDecoderFailure"), std::string::npos);
}

TEST(ThrowException, ProcExceptionCatchesFilterFailuresButDecoderExceptionDoesNot) {
    bool caughtAsDecoder = false;
    bool caughtAsProc = false;
    try {
        try {
            ThrowFilterFailure();
        } catch (const DecoderException&) {
            caughtAsDecoder = true;
        }
    } catch (const ProcException& e) {
        caughtAsProc = true;
        EXPECT_EQ(*boost::get_error_info<TagDescription>(e), "Input codec format is null");
    }
    EXPECT_FALSE(caughtAsDecoder);
    EXPECT_TRUE(caughtAsProc);
    // One std::exception and one boost::exception: these handlers are not ambiguous.
    EXPECT_THROW(ThrowFilterFailure(), std::exception);
    EXPECT_THROW(ThrowFilterFailure(), boost::exception);
    EXPECT_THROW(ThrowFilterFailure(), Vexmor::Exception);
}

TEST(ThrowException, StandardExceptionGetsTheStackAppendedToItsMessage) {
    const std::invalid_argument e = Caught<std::invalid_argument>(ThrowInvalidArgument);
    const std::string what = e.what();
    const std::string prefix = "parentStream is NULL.\n";
    ASSERT_EQ(what.compare(0, prefix.size(), prefix), 0) << what;
    EXPECT_GT(what.size(), prefix.size());  // the stack follows
    EXPECT_THROW(ThrowInvalidArgument(), boost::exception);
    try {
        ThrowInvalidArgument();
    } catch (const boost::exception& b) {
        EXPECT_EQ(boost::get_error_info<TagDescription>(b), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(b), nullptr);
    }
}

TEST(ThrowException, MediaMismatchCarriesTheRejectedType) {
    const DecoderException e = Caught<DecoderException>(ThrowMediaMismatch);
    const MediaType* type = boost::get_error_info<TagMediaType>(e);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(*type, MEDIA_TYPE_VIDEO);
    EXPECT_EQ(*boost::get_error_info<TagDescription>(e),
              "Media type of input stream is incompatible with subtitle decoder.");
    EXPECT_NE(boost::diagnostic_information(e).find("incompatible with subtitle decoder"), std::string::npos);
}

TEST(ThrowException, CapturedOnOneThreadAndRethrownOnAnotherKeepsClassAndTags) {
    boost::exception_ptr captured;
    std::thread reader([&captured] {
        try {
            ThrowMediaMismatch();
        } catch (...) {
            captured = boost::current_exception();
        }
    });
    reader.join();
    ASSERT_TRUE(captured);
    try {
        boost::rethrow_exception(captured);
    } catch (const DecoderException& e) {
        ASSERT_NE(boost::get_error_info<TagMediaType>(e), nullptr);
        EXPECT_EQ(*boost::get_error_info<TagMediaType>(e), MEDIA_TYPE_VIDEO);
        EXPECT_NE(boost::get_error_info<TagDescription>(e), nullptr);
        EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
        return;
    } catch (...) {
        FAIL() << "rethrown as another class: " << boost::current_exception_diagnostic_information();
    }
    FAIL() << "nothing rethrown";
}

TEST(ThrowException, MemoryExceptionKeepsMessageAndSize) {
    try {
        THROW_EXCEPTION(Core::MemoryException("Unable to allocate memory", 512000));
    } catch (const Core::CoreException& e) {
        const auto& memory = dynamic_cast<const Core::MemoryException&>(e);
        EXPECT_STREQ(memory.what(), "Unable to allocate memory");
        EXPECT_EQ(memory.GetSize(), 512000u);
        EXPECT_NE(boost::get_error_info<TagCallStack>(e), nullptr);
    }
}

}  // namespace
}  // namespace Vexmor::Proc
