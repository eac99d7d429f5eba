// Writes the seed corpora of the fuzz targets: fuzz_seeds DIRECTORY makes DIRECTORY/decoder and
// DIRECTORY/server, with one file per seed. A seed is a cut seed (two bytes) and wire bytes: each
// message of the catalogue alone, all of them in one stream, and foreign messages before sound
// ones.
#include "Seeds.h"

#include "protocol/Codec.h"

#include <filesystem>
#include <fstream>

namespace {

std::string Wire(const std::vector<corvanet::protocol::Message>& messages)
{
    std::string bytes;
    for (const auto& message : messages)
        bytes += corvanet::protocol::EncodeMessage(message).value_or(std::string());
    return bytes;
}

void Write(const std::filesystem::path& directory, int& counter, const std::string& input)
{
    std::ofstream(directory / ("seed-" + std::to_string(counter++)), std::ios::binary) << input;
}

// Writes the stream with a few cut seeds, the first byte also choosing the decoder's direction.
void WriteCuts(const std::filesystem::path& directory, int& counter, bool replies, const std::string& stream)
{
    for (const char* cuts : {"\x00\x00", "\x02\x11", "\x04\x7f", "\x06\xfe"})
        Write(directory, counter, std::string {char(cuts[0] | (replies ? 1 : 0)), cuts[1]} + stream);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    const std::filesystem::path root(argv[1]);
    // The Telnet stream: negotiations, COM-PORT-OPTION requests and answers, data with IAC.
    {
        const auto directory = root / "telnet";
        std::filesystem::create_directories(directory);
        int counter = 0;
        const std::string iac(1, char(0xFF));
        const std::string stream = iac + "\xfb\x2c" + iac + "\xfd\x00" + iac + "\xfe\x01" + "data" + iac + iac
                                   + iac + "\xfa\x2c\x01\x00\x01\xc2\x00" + iac + "\xf0" + iac + "\xfa\x2c\x00" + iac
                                   + "\xf0" + iac + "\xfa\x2c\x6b\x90" + iac + iac + iac + "\xf0" + iac + "\xf1" + "tail";
        WriteCuts(directory, counter, false, stream);
    }
    for (const char* target : {"decoder", "server"}) {
        const auto directory = root / target;
        std::filesystem::create_directories(directory);
        int counter = 0;
        const bool withReplies = std::string(target) == "decoder";
        for (const auto& message : fuzzing::CatalogueRequests())
            WriteCuts(directory, counter, false, Wire({message}));
        WriteCuts(directory, counter, false, Wire(fuzzing::CatalogueRequests()));
        for (const auto& foreign : fuzzing::ForeignMessages())
            WriteCuts(directory, counter, false, Wire({foreign}) + Wire(fuzzing::CatalogueRequests()));
        if (!withReplies)
            continue;
        for (const auto& message : fuzzing::CatalogueReplies())
            WriteCuts(directory, counter, true, Wire({message}));
        WriteCuts(directory, counter, true, Wire(fuzzing::CatalogueReplies()));
        for (const auto& foreign : fuzzing::ForeignMessages())
            WriteCuts(directory, counter, true, Wire({foreign}) + Wire(fuzzing::CatalogueReplies()));
    }
    return 0;
}
