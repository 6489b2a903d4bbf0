#pragma once
// The receiver: four serial ports A..D, an application and a boot loader,
// and its flash memory. It hears the bytes that reach the port the cable is
// on, frames and checks them, acts, and answers through its Host. Timing of
// its own work (hand-over, port switch, erase, checksum) goes through the
// Host's clock; wire timing and the link's faults are the Host's business.
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "pc/time.h"
#include "sim/flash.h"
#include "sim/framer.h"
#include "sim/sentence.h"
#include "sim/settings.h"

namespace sim {

class Receiver {
  public:
    class Host {
      public:
        virtual ~Host() = default;
        virtual pc::Nanos now() const = 0;
        // Runs fn after delay (the receiver may be gone by then: the host
        // drops such calls).
        virtual void after(pc::Nanos delay, std::function<void()> fn) = 0;
        // Sends a reply body such as "$PQNDR,ACK" on the cable port,
        // answering a sentence of kind `to`.
        virtual void reply(std::string_view body, SentenceKind to) = 0;
        // A complete frame was heard and parsed.
        virtual void heard(const SentenceFramer::Frame& frame, const Sentence& sentence) = 0;
        virtual void note(const std::string& text) = 0;
    };

    Receiver(const Settings& settings, Host& host);

    // A byte arrived on the cable port at `now` (possibly garbled on the way).
    // Inline: every byte of a load comes here.
    void hear(std::uint8_t byte, pc::Nanos now) {
        if (!deaf_) take(byte, now);
    }
    // The rate of the cable port while what reaches it is heard; kDeaf while
    // the running program talks on another port, or is busy and deaf to what
    // arrives meanwhile (busy=deaf).
    std::uint32_t hearing_baud() const { return hearing_baud_; }
    static constexpr std::uint32_t kDeaf = 0xFFFFFFFF;  // no rate
    // A byte that reached the cable port while it is heard.
    // Inline only where the framer just stores the byte.
    void take(std::uint8_t byte, pc::Nanos now) {
        if (!framer_.store(byte, now)) take_any(byte, now);
    }

    Program program() const { return program_; }
    // Handing over, erasing or calculating: what arrives meanwhile is dealt
    // with as settings().busy says.
    bool busy() const { return activity_ != Activity::running; }
    // The port the running program talks on (the boot loader's may differ
    // from the cable's after FSH).
    int program_port() const { return program_port_; }
    std::uint32_t port_baud(int port) const { return baud_[static_cast<std::size_t>(port)]; }
    const Flash& flash() const { return flash_; }
    int records_stored() const { return records_; }

    // The RID reply's data: characters 7 to 10 are the firmware version.
    static std::string rid_data(const std::string& version) {
        return "KXR-1," + version + ",SN0001";
    }
    static constexpr const char* kSidData = "KXR-1,GPS+GLO";

  private:
    enum class Activity { running, handing_over, erasing, calculating };

    [[gnu::noinline]] void take_any(std::uint8_t byte, pc::Nanos now);
    void heard_frame();
    void handle(const SentenceFramer::Frame& frame);
    void application(const Sentence& s);
    void boot_loader(const Sentence& s);
    // A sentence heard while busy (queued ones are handled once it is not).
    void while_busy(const Sentence& s);
    void erase();
    void load_record(const Sentence& s);
    void reply(std::string_view token, SentenceKind to);
    void prt(SentenceKind to);
    // Holds the receiver busy for ms, then runs done; a later call starts
    // its own work over the one under way, whose done is then dropped.
    void work(Activity activity, std::uint32_t ms, std::function<void()> done);
    bool deaf_while_busy() const { return settings_.busy == Busy::deaf && !settings_.busy_prt; }
    bool silenced(SentenceKind kind);
    void set_activity(Activity activity);
    void update_hearing();

    Settings settings_;
    Host& host_;
    SentenceFramer framer_;
    Sentence parsed_;  // the last frame heard, its storage reused
    Program program_;
    Activity activity_ = Activity::running;
    std::uint64_t work_id_ = 0;  // the work under way, for its done
    int program_port_;
    std::array<std::uint32_t, 4> baud_;
    bool deaf_ = false;  // see hearing_baud()
    std::uint32_t hearing_baud_ = kDeaf;
    Flash flash_;
    bool erased_ = false;  // START_LOAD done: records may be written
    int records_ = 0;      // records stored since START_LOAD
    bool nak_done_ = false;
    bool checksum_valid_ = false;
    std::uint16_t checksum_ = 0;
    KindFault::Counts silent_seen_{};           // sentences of each kind heard so far
    std::deque<SentenceFramer::Frame> queued_;  // heard while busy (busy=queue)
    std::string reply_;                         // the reply being put together
};

}  // namespace sim
