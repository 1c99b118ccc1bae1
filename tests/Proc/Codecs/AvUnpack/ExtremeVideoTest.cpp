// Video at the edges of what the formats allow: the smallest and largest
// pictures, one picture per day, times near the 64-bit limits, a stated
// duration of hours on seconds of data. Each gives a sound timeline (pictures
// of the right size tiling the stream from 0 to its end, also after a seek) or
// a clear error. A case marked known is a fault being mended elsewhere; it is
// skipped until then, and the mark goes with the fix.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include <Demuxer/Demuxer.h>
#include <support/DecodedStreams.h>

namespace Vexmor::Proc::Codec {
namespace {
namespace vt = ::Vexmor::Test;

// More than this does not end: the cases hold at most a few hundred pictures.
constexpr int MAX_PICTURES = 20000;

struct ExtremeCase {
    const char* name;
    const char* file;
    // The ffmpeg tool's arguments between the input options and the file.
    const char* ffmpeg;
    // A change of the written bytes, or nullptr.
    void (*patch)(std::vector<char>&);
    int width, height;
    std::int64_t duration;  // microseconds: where the pictures end
    std::int64_t stated;    // what the stream says its duration is; 0: the same
    const char* known;      // why it is skipped, or nullptr
};

// A Matroska file's stated duration (milliseconds, an 8-byte float) set to 1000 hours.
void ClaimThousandHours(std::vector<char>& bytes) {
    const char id[] = {'\x44', '\x89', '\x88'};
    const auto at = std::search(bytes.begin(), bytes.end(), std::begin(id), std::end(id));
    if (at == bytes.end()) throw std::runtime_error("no 8-byte Duration element");
    double ms = 1000.0 * 3600 * 1000;
    std::uint64_t bits;
    std::memcpy(&bits, &ms, sizeof bits);
    for (int i = 0; i < 8; ++i) *(at + 3 + i) = static_cast<char>(bits >> (56 - 8 * i));
}

const ExtremeCase CASES[] = {
    {"OneByOnePictures", "one.mkv", "-f lavfi -i testsrc2=s=64x48:r=25:d=2 -vf scale=1:1 -c:v ffv1 -pix_fmt yuv444p",
     nullptr, 1, 1, 2'000'000, 0, nullptr},
    {"PicturesOf8192By8192", "large.avi",
     "-f lavfi -i color=c=blue:s=8192x8192:r=1:d=2 -c:v mjpeg -pix_fmt yuvj420p -q:v 20", nullptr, 8192, 8192,
     2'000'000, 0, nullptr},
    {"OnePicturePerDay", "daily.mkv",
     "-f lavfi -i testsrc2=s=64x48:r=1:d=3 -vf settb=1/1,setpts=N*86400 -fps_mode passthrough -c:v mjpeg "
     "-pix_fmt yuvj420p",
     nullptr, 64, 48, 2 * 86'400'000'000LL + 1'000'000, 0, nullptr},
    {"TimesNearTheInt64LimitInMp4", "late.mp4",
     "-f lavfi -i testsrc2=s=64x48:r=25:d=2 -c:v libx264 -pix_fmt yuv420p -output_ts_offset 9223372000000", nullptr,
     64, 48, 2'000'000, 0, nullptr},
    {"TimesNearTheInt64LimitInMatroska", "late.mkv",
     "-f lavfi -i testsrc2=s=64x48:r=25:d=2 -c:v libx264 -pix_fmt yuv420p -output_ts_offset 9223372000000", nullptr,
     // FFmpeg gives the file's end time as its duration; the pictures end with the data.
     64, 48, 2'000'000, 9'223'372'000'001'999'872, nullptr},
    {"ThousandHoursStatedOnTwoSeconds", "claims.mkv", "-f lavfi -i testsrc2=s=64x48:r=25:d=2 -c:v mjpeg",
     ClaimThousandHours, 64, 48, 2'000'000, 3'600'000'000'000, nullptr},
};

std::string WorkDirectory() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("extreme_video_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
}

std::string Make(const ExtremeCase& c) {
    const std::string path = WorkDirectory() + "/" + c.file;
    const std::string command = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y ") + c.ffmpeg +
                                " -fflags +bitexact -map_metadata -1 '" + path + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("could not make " + path);
    if (c.patch) {
        std::vector<char> bytes;
        {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        c.patch(bytes);
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return path;
}

void ExpectTiled(const std::string& path, const ExtremeCase& c, std::int64_t seek) {
    const std::string what = std::string(c.name) + (seek ? " after a seek to " + std::to_string(seek) : "");
    auto demuxer = Host::Demuxer::Open(path);
    auto stream = boost::dynamic_pointer_cast<IStreamVideo>(
        vt::OpenDecoded(demuxer->GetStream(static_cast<unsigned>(demuxer->FindFirstStream(MEDIA_TYPE_VIDEO)))));
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->GetDuration(), c.stated ? c.stated : c.duration) << what;
    if (seek) {
        stream->Seek(seek, nullptr);
        EXPECT_TRUE(stream->CompleteSeek()) << what;
    }
    std::int64_t expected = seek;
    int pictures = 0;
    while (const boost::intrusive_ptr<IDataVideo> picture = stream->ReadVideo()) {
        ASSERT_LT(++pictures, MAX_PICTURES) << what << ": does not end";
        ASSERT_EQ(picture->GetTime(), expected) << what << ", picture " << pictures;
        ASSERT_GT(picture->GetDuration(), 0) << what << ", picture " << pictures;
        ASSERT_EQ(picture->GetWidth(), static_cast<unsigned>(c.width)) << what;
        ASSERT_EQ(picture->GetHeight(), static_cast<unsigned>(c.height)) << what;
        expected = picture->GetTime() + picture->GetDuration();
    }
    EXPECT_GT(pictures, 0) << what;
    EXPECT_EQ(expected, c.duration) << what << ": end";
}

void PrintTo(const ExtremeCase& c, std::ostream* out) { *out << c.name; }

class ExtremeVideoTest : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeVideoTest, GivesASoundTimelineOrAClearError) {
    const ExtremeCase& c = GetParam();
    if (c.known) GTEST_SKIP() << c.known;
    const std::string path = Make(c);
    ExpectTiled(path, c, 0);
    ExpectTiled(path, c, c.duration / 2 + 7'000);
    std::filesystem::remove_all(WorkDirectory());
}

// The video starts 1.8e9 s after the audio, at the start of the file: the
// gap before its first picture is one repeat of it, not 4.5e10 of 40 ms, from
// the start and from a seek into the gap (which no picture covers: the seek
// is not complete).
TEST(ExtremeVideoLateStartTest, AGapOfDaysBeforeTheFirstPictureIsOneRepeat) {
    constexpr std::int64_t START = 1'800'000'000'000'000;
    const ExtremeCase c{"VideoStartingFarAfterTheFileStart", "late_start.mkv",
                        "-f lavfi -i sine=d=2 -itsoffset 1800000000 -f lavfi -i testsrc2=s=64x48:r=25:d=2 "
                        "-map 0:a -map 1:v -c:v mjpeg -c:a flac",
                        nullptr, 64, 48, START + 2'000'000, 0, nullptr};
    const std::string path = Make(c);
    ExpectTiled(path, c, 0);
    for (const std::int64_t seek : {std::int64_t{0}, START / 2}) {
        auto demuxer = Host::Demuxer::Open(path);
        auto stream = boost::dynamic_pointer_cast<IStreamVideo>(
            vt::OpenDecoded(demuxer->GetStream(static_cast<unsigned>(demuxer->FindFirstStream(MEDIA_TYPE_VIDEO)))));
        ASSERT_TRUE(stream);
        if (seek) {
            stream->Seek(seek, nullptr);
            EXPECT_FALSE(stream->CompleteSeek());
        }
        const auto filler = stream->ReadVideo();
        ASSERT_TRUE(filler);
        EXPECT_EQ(filler->GetTime(), seek);
        EXPECT_EQ(filler->GetDuration(), START - seek);
    }
    std::filesystem::remove_all(WorkDirectory());
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtremeVideoTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Vexmor::Proc::Codec
