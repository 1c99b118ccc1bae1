// libFuzzer's entry points of every packet target: parse the bytes into
// packets, then hand them to the target's own Run.
#include <cstddef>
#include <cstdint>

#include "PacketInput.h"
#include "PacketRun.h"
#include "Quiet.h"

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    Vexmor::Fuzz::Quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Vexmor::Fuzz::PacketInput input;
    if (!Vexmor::Fuzz::ParsePacketInput(data, size, input)) return 0;
    Vexmor::Fuzz::Run(input);
    return 0;
}
