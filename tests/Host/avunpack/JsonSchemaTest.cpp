// `avunpack decode --json` and `probe --json` as scripts read them: always a
// document, valid against the schemas in docs/, whatever failed.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BadMedia.h"
#include "ProgramRun.h"
#include "support/TestMedia.h"

namespace Vexmor::Test {
namespace {

using ::testing::HasSubstr;

// With python -c the first real argument is sys.argv[1], here the schema, followed by the
// document. Each violation becomes one line, its path joined with slashes, such as
// "streams/1/status: ...". Path parts can be array indexes, hence str(part). The exit status is 1
// if there was a violation.
constexpr const char* VALIDATE = R"(
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
document = json.load(open(sys.argv[2]))
errors = list(jsonschema.Draft202012Validator(schema).iter_errors(document))
for error in errors:
    print("/".join(str(part) for part in error.absolute_path) + ": " + error.message)
sys.exit(1 if errors else 0)
)";

// What the schema finds wrong in the document; empty when it is valid.
std::string SchemaErrors(const std::string& schema, const std::string& document) {
    const std::string path = WriteTemp("avunpack_document.json", document);
    // The script has line breaks and double quotes in it; Quoted wraps it in single quotes so that
    // the shell hands it to Python as one argument.
    const ProgramRun run = RunCommandLine("/usr/bin/python3 -c " + Quoted(VALIDATE) + " " +
                                          Quoted(std::string(VEXMOR_SOURCE_DIR) + "/docs/" + schema) + " " +
                                          Quoted(path));
    // Standard error is added because a document that is not JSON makes json.load raise: Python
    // then exits with a nonzero status, a traceback on stderr and nothing on stdout. With run.out
    // alone, that case would look like a valid document.
    return run.status == 0 ? "" : run.out + run.err;
}

// One run of the program with the exit status it must end with. The parts are compared as plain
// substrings of stdout, so their spacing and key order count too, which the schema does not check.
struct JsonRun {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> holds;  // parts the document must hold
};

// The document is validated whatever the exit status, so failing runs must also leave a complete
// one on stdout. No check here stops the loop: one bad run does not hide the next, and the trace
// names the arguments it belongs to.
void ExpectValidDocuments(const std::string& schema, const std::vector<JsonRun>& runs) {
    for (const JsonRun& c : runs) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const ProgramRun run = RunProgram(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(SchemaErrors(schema, run.out), "") << run.out;
        for (const std::string& part : c.holds) EXPECT_THAT(run.out, HasSubstr(part));
    }
}

// The cases fix how stream failures reach the exit status: with both videos of the file requested,
// the bad one is reported and the status stays 0; with "v:1" alone nothing succeeds and it is 1.
TEST(AvunpackJson, DecodeAlwaysPrintsADocumentOfTheSchema) {
    // The path is used both as an argument and inside the expected messages, which repeat the file
    // name as it was given.
    const std::string twoVideos = UndecodableSecondVideo();
    const std::string missing = MediaDirectory() + "/no_such_file.mkv";
    // Times given in seconds come back in microseconds: "--seek 1" must appear as "seek_us":
    // 1000000 and "-t 1" as "duration_us": 1000000.
    ExpectValidDocuments(
        "decode.schema.json",
        {
            {{"decode", MediaPath("avs.mkv"), "--seek", "1", "--json"},
             0,
             {"\"seek_us\": 1000000", "\"status\": \"ok\", \"exit_status\": 0",
              "\"stream\": \"s:0\", \"kind\": \"subtitle\", \"codec\": \"subrip\", \"status\": \"ok\""}},
            // The stream that gives no picture fails; the others are reported in full.
            {{"decode", twoVideos, "--json"},
             0,
             {"\"stream\": \"v:1\", \"kind\": \"video\", \"codec\": \"mjpeg\", \"status\": \"failed\", \"error\": \"" +
                  twoVideos + ": stream 2 (v:1, mjpeg) gave no picture",
              "\"summary\": {\"pictures\": 75, ", "\"summary\": {\"chunks\": ",
              "\"errors\": [\n    {\"file\": \"" + twoVideos + "\", \"stream\": 2, \"message\": "}},
            {{"decode", twoVideos, "--stream", "v:1", "--json"}, 1, {"\"status\": \"failed\", \"exit_status\": 1"}},
            {{"decode", missing, "--json"},
             1,
             {"\"streams\": [],", "{\"file\": \"" + missing + "\", \"stream\": null, \"message\": \"Cannot open media file"}},
            // A warning of the plug-in, with its file and stream.
            {{"decode", MediaPath("srt_cp1251.srt"), "--json"},
             0,
             {"\"warnings\": [\n    {\"file\": \"" + MediaPath("srt_cp1251.srt") +
              "\", \"stream\": 0, \"stream_name\": \"s:0\", \"message\": \"Subtitle text (subrip) that is not valid "
              "UTF-8 is dropped"}},
            {{"decode", MediaPath("attachment.mkv"), "--json"},
             0,
             {"{\"index\": 1, \"stream\": null, \"kind\": \"other\", \"codec\": \"none\", \"status\": \"skipped\"}"}},
            {{"decode", MediaPath("h264_bframes.mp4"), "--stream", "a:0", "-t", "1", "--json"},
             0,
             {"\"duration_us\": 1000000", "\"end_time_us\": 1000000", "\"sample_rate\": 48000, \"channels\": 2"}},
        });
}

// The opening "[{" is what proves the array for a single file, readable or not. In the mixed list
// one missing file is enough for status 1, yet the output must still satisfy the schema.
TEST(AvunpackJson, ProbeIsAnArrayOfOneObjectPerFileAlsoForOneAndForAFailure) {
    const std::string missing = MediaDirectory() + "/no_such_file.mkv";
    ExpectValidDocuments("probe.schema.json",
                         {
                             {{"probe", "--json", MediaPath("avs.mkv")}, 0, {"[{\"file\": "}},
                             {{"probe", "--json", MediaPath("attachment.mkv"), missing},
                              1,
                              {"{\"file\": \"" + missing + "\", \"status\": \"failed\", \"error\": \"Cannot open media"}},
                             {{"probe", "--json", missing}, 1, {"[{\"file\": \"" + missing + "\", \"status\": \"failed\""}},
                         });
}

}  // namespace
}  // namespace Vexmor::Test
