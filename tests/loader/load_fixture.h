#pragma once
// The load tests' PC: COM1 open on a scripted line (ParserFixture), every
// module reset, S-record files written into a fresh temporary directory, and
// a scripted boot loader that answers the load's sentences.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "loader/disp.h"
#include "loader/hvloader.h"
#include "loader/hvloader_check.h"
#include "loader/hvloader_globals.h"
#include "parser_fixture.h"
#include "pc/dos.h"

// One S-record line, with its byte count and checksum: type '1' (16-bit
// address), '2' (24-bit), '9' or '0'.
inline std::string SRec(char type, std::uint32_t addr, const std::vector<std::uint8_t>& data) {
    const int addr_bytes = type == '2' ? 3 : 2;
    std::string line = {'S', type};
    unsigned sum = 0;
    auto put = [&line, &sum](std::uint8_t b) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
        sum += b;
    };
    put(static_cast<std::uint8_t>(addr_bytes + data.size() + 1));
    for (int i = addr_bytes - 1; i >= 0; --i) put(static_cast<std::uint8_t>(addr >> (8 * i)));
    for (std::uint8_t b : data) put(b);
    put(static_cast<std::uint8_t>(~sum));
    return line;
}

// The body of the load record sentence carrying these bytes.
inline std::string LdBody(const std::vector<std::uint8_t>& bytes) {
    char head[16];
    std::snprintf(head, sizeof head, "$PQNDLD,%03X,", static_cast<unsigned>(bytes.size()));
    return head + std::string(bytes.begin(), bytes.end());
}

class LoadFixture : public ParserFixture {
  protected:
    void SetUp() override {
        ParserFixture::SetUp();
        reset_hvloader_state();
        std::string pattern = (std::filesystem::temp_directory_path() / "kxload_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        if (fp != nullptr) pc::release_file();  // unless CleanExit gave it back
        fp = nullptr;
        reset_hvloader_state();
        ParserFixture::TearDown();
        std::filesystem::remove_all(dir);
    }

    // Writes the data file, reads it as start-up does and counts its lines.
    void UseFile(const std::string& contents) {
        const std::string path = (dir / "hvcode.hex").string();
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(contents.data(), 1, contents.size(), out);
        std::fclose(out);
        FILE_FAULT fault{};
        ASSERT_EQ(ReadDataFile(path.c_str(), &fault), DATA_FILE_READ) << fault.Reason;
        _get_total_lines();
    }

    // COM1 at the loading rate, with the boot loader found there.
    void OpenAtLoadingRate(std::uint32_t baud = 115200) {
        Open(baud);
        LdBaudRate = baud;
        config.RcvrPort = 0;
    }

    void RunFor(pc::Nanos duration) { machine.run_until(machine.now() + duration); }

    // A boot loader already running at the PC's rate. Every reply comes
    // kReplyDelay after the sentence; `record_replies` gives the reply to
    // the n-th load record heard (ACK beyond its end), `ready_delay` the
    // erase time before READY, during which it answers nothing.
    void BootLoader() {
        answer = [this](const Heard& h) -> std::string {
            if (machine.now() < erased_at) return "";
            if (h.body == "$PQNDQ,RID") return "$PQNDR,HV_LDR";
            if (h.body == "$PQNDQ,PRT") return "$PQNDR,PRT,A,9";
            if (h.body == "$PQNDHV,START_LOAD") {
                if (ready_delay > 0) {
                    erased_at = machine.now() + ready_delay;
                    line.deliver_after(ready_delay, Frame("$PQNDR,READY"));
                    return "";
                }
                return "$PQNDR,READY";
            }
            if (h.body.rfind("$PQNDLD,", 0) == 0) {
                const std::size_t n = records_heard++;
                return n < record_replies.size() ? record_replies[n] : "$PQNDR,ACK";
            }
            if (h.body == "$PQNDS,CHKSUM") return "$PQNDR,ACK";
            if (h.body == "$PQNDQ,CHKSUM") return "$PQNDR,CHKSUM=" + chksum_value;
            if (h.body == "$PQNDHV,LOAD_COMPLETE" || h.body == "$PQNDHV,TERMINATE_LOAD")
                return "$PQNDR,ACK";
            return "";
        };
    }

    // The sentences heard from the first one with this body on.
    std::vector<std::string> BodiesFrom(std::size_t first) const {
        std::vector<std::string> all = Bodies();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
    }
    const Heard* Find(const std::string& body, int nth = 0) const {
        for (const Heard& h : heard)
            if (h.body == body && nth-- == 0) return &h;
        return nullptr;
    }

    std::filesystem::path dir;
    std::vector<std::string> record_replies;
    std::size_t records_heard = 0;
    pc::Nanos ready_delay = 0;
    pc::Nanos erased_at = 0;
    std::string chksum_value = "1A2B";
};
