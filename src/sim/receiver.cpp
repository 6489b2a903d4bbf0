/*
 * Plays the receiver's side of the dialogue: bytes completed into frames by the framer are parsed,
 * screened for faults and busy handling, then passed to the application's or the boot loader's
 * command switch. Replies leave through the Host, and slow jobs run as timed work that ends in a
 * callback. A load needs START_LOAD first, then records, then a checksum calculation before a
 * checksum query. The activity, the program's port and the port rates decide together whether the
 * cable port is heard, so the hearing state is recomputed whenever one of them changes.
 */
#include "sim/receiver.h"

#include <cstdio>

namespace sim {
namespace {

// A field of one decimal digit from lo to hi, else -1.
int digit_field(const std::string& field, int lo, int hi) {
    // With lo 0 and hi 3, "2" gives 2, while "4", "02" and an empty field give -1.
    if (field.size() != 1 || field[0] < '0' + lo || field[0] > '0' + hi) return -1;
    return field[0] - '0';
}

std::string rate_text(int port, std::uint32_t baud) {
    return std::string("port ") + port_letter(port) + " at " + std::to_string(baud);
}

}  // namespace

Receiver::Receiver(const Settings& settings, Host& host)
    : settings_(settings),
      host_(host),
      framer_(static_cast<pc::Nanos>(settings.gap_ms) * pc::kMillisecond),
      program_(settings.mode),
      program_port_(settings.port),
      baud_(settings.baud) {
    // The hearing rate starts as kDeaf, so it has to be worked out before the first byte arrives.
    update_hearing();
}

void Receiver::take_any(std::uint8_t byte, pc::Nanos now) {
    if (framer_.feed_any(byte, now)) heard_frame();
}

void Receiver::heard_frame() {
    // Parsed here only to learn the kind. The host's heard() is not called until the queue is
    // drained and the frame is handled. The frame is copied because the framer reuses its own at
    // the next feed.
    if (busy() && settings_.busy == Busy::queue) {
        const SentenceKind kind = parse_sentence(framer_.frame().bytes).kind;
        if (!settings_.busy_prt || kind != SentenceKind::prt_query) {
            queued_.push_back(framer_.frame());
            host_.note("busy: " + std::string(kind_name(kind)) + " queued");
            return;
        }
    }
    handle(framer_.frame());
}

void Receiver::handle(const SentenceFramer::Frame& frame) {
    parse_sentence(frame.bytes, parsed_);
    const Sentence& s = parsed_;
    host_.heard(frame, s);
    if (s.status == FrameStatus::not_ours) return;
    // Tested before the busy and status checks, so the fault also covers damaged sentences and
    // those heard while busy. A silenced sentence has no effect at all: a silenced START_LOAD does
    // not erase.
    if (silenced(s.kind)) {
        host_.note("fault: no answer to " + std::string(kind_name(s.kind)));
        return;
    }
    if (busy()) {
        while_busy(s);
        return;
    }
    if (s.status != FrameStatus::ok) {
        reply("NAK", s.kind);
        return;
    }
    if (program_ == Program::application) {
        application(s);
    } else {
        boot_loader(s);
    }
}

void Receiver::application(const Sentence& s) {
    switch (s.kind) {
        case SentenceKind::prt_query:
            prt(s.kind);
            return;
        case SentenceKind::rid_query:
            reply("RID," + rid_data(settings_.version), s.kind);
            return;
        case SentenceKind::sid_query:
            reply(std::string("SID,") + kSidData, s.kind);
            return;
        case SentenceKind::rec_stop:
            reply("ACK", s.kind);
            return;
        case SentenceKind::fsh: {
            const int port = digit_field(s.fields[1], 0, 3);
            const int code = digit_field(s.fields[2], 0, 9);
            if (port < 0 || code < 0) {
                host_.note("application: FSH with bad fields ignored");
                return;
            }
            if (settings_.stuck_app) {
                host_.note("fault: application ignores FSH");
                return;
            }
            // A configured boot_baud overrides the rate that the sentence's code asks for.
            const std::uint32_t baud =
                settings_.boot_baud != 0 ? settings_.boot_baud : code_rate(code);
            // No reply is sent to FSH. Port and rate are captured by value, since s refers to
            // parsed_, which the next frame overwrites. If the new port is not the cable's, say 2
            // against 0, update_hearing() leaves the receiver deaf.
            work(Activity::handing_over, settings_.fsh_ms, [this, port, baud] {
                program_ = Program::boot_loader;
                program_port_ = port;
                baud_[static_cast<std::size_t>(port)] = baud;
                update_hearing();
                host_.note("boot loader running on " + rate_text(port, baud));
            });
            return;
        }
        default:
            reply("NAK", s.kind);
            return;
    }
}

void Receiver::boot_loader(const Sentence& s) {
    switch (s.kind) {
        case SentenceKind::prt_query:
            prt(s.kind);
            return;
        case SentenceKind::rid_query:
            reply("HV_LDR", s.kind);
            return;
        case SentenceKind::spd: {
            const std::string& letter = s.fields[1];
            // SPD names the port by letter where FSH uses a digit: "C" becomes index 2 in baud_.
            const int port =
                letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'D' ? letter[0] - 'A' : -1;
            const int code = digit_field(s.fields[2], 0, 9);
            if (port < 0 || code < 0) {
                host_.note("boot loader: SPD with bad fields ignored");
                return;
            }
            // Scheduled directly and not through work(), so the receiver is not busy meanwhile: it
            // goes on handling sentences at the old rate, and later work does not cancel the
            // change.
            host_.after(static_cast<pc::Nanos>(settings_.spd_ms) * pc::kMillisecond,
                        [this, port, code] {
                            baud_[static_cast<std::size_t>(port)] = code_rate(code);
                            update_hearing();
                            host_.note(rate_text(port, code_rate(code)));
                        });
            return;
        }
        case SentenceKind::start_load:
            if (settings_.refuse_start) {
                host_.note("fault: START_LOAD refused");
                reply("NAK", s.kind);
                return;
            }
            erase();
            return;
        case SentenceKind::load_record:
            load_record(s);
            return;
        case SentenceKind::chksum_calc:
            if (settings_.reject_calc) {
                host_.note("fault: checksum calculation rejected");
                reply("LOAD_RECORD_REJECT", s.kind);
                return;
            }
            work(Activity::calculating, settings_.chksum_ms, [this] {
                checksum_ = flash_.checksum();
                checksum_valid_ = true;
                reply("ACK", SentenceKind::chksum_calc);
            });
            return;
        case SentenceKind::chksum_query: {
            if (settings_.reject_query) {
                host_.note("fault: checksum query rejected");
                reply("LOAD_RECORD_REJECT", s.kind);
                return;
            }
            // A sum counts only until the next stored record or finished erase; after either, a
            // new calculation is needed.
            if (!checksum_valid_) {
                reply("NAK", s.kind);
                return;
            }
            char value[8];
            // Padded to four digits, so 0x1A is sent as "001A".
            std::snprintf(value, sizeof value, "%04X", static_cast<unsigned>(checksum_));
            reply(std::string("CHKSUM,") + value, s.kind);
            return;
        }
        case SentenceKind::load_complete:
        case SentenceKind::terminate_load:
            reply("ACK", s.kind);
            return;
        default:
            reply("NAK", s.kind);
            return;
    }
}

void Receiver::while_busy(const Sentence& s) {
    const std::string kind(kind_name(s.kind));
    const bool ok = s.status == FrameStatus::ok;
    // Comes before the busy modes, so with busy_prt an intact PRT query is answered in each of
    // them.
    if (settings_.busy_prt && ok && s.kind == SentenceKind::prt_query) {
        prt(s.kind);
        return;
    }
    if (settings_.busy == Busy::nak) {
        host_.note("busy: NAK to " + kind);
        reply("NAK", s.kind);
        return;
    }
    // Only an erase can be started over; START_LOAD during a hand-over or a calculation is
    // ignored.
    if (settings_.busy == Busy::restart && ok && s.kind == SentenceKind::start_load &&
        activity_ == Activity::erasing) {
        host_.note("busy: erase started over");
        erase();
        return;
    }
    host_.note("busy: " + kind + " ignored");
}

void Receiver::erase() {
    // The load state is reset when the erase ends, not when it begins. Clearing nak_done_ lets the
    // single NAK fault strike again in the next load.
    work(Activity::erasing, settings_.erase_ms, [this] {
        flash_.erase();
        erased_ = true;
        records_ = 0;
        nak_done_ = false;
        checksum_valid_ = false;
        host_.note("flash erased");
        reply("READY", SentenceKind::start_load);
        if (settings_.ready_twice) {
            host_.note("fault: READY twice");
            reply("READY", SentenceKind::start_load);
        }
    });
}

void Receiver::load_record(const Sentence& s) {
    // Counts from 1 and advances only when a record is stored, so a record sent again after a
    // refusal keeps its number. With nak at 3, the third record gets one NAK and its repeat goes
    // through; with nak_always at 3 the repeats get it too.
    const int number = records_ + 1;
    const auto which = [number] { return "record " + std::to_string(number); };
    if (!erased_) {
        host_.note(which() + " before START_LOAD rejected");
        reply("LOAD_RECORD_REJECT", s.kind);
        return;
    }
    if (settings_.reject == number) {
        host_.note("fault: " + which() + " rejected");
        reply("LOAD_RECORD_REJECT", s.kind);
        return;
    }
    if (settings_.nak_always == number || (settings_.nak == number && !nak_done_)) {
        nak_done_ = true;
        host_.note("fault: NAK to " + which());
        reply("NAK", s.kind);
        return;
    }
    // Word 0: address bits 16-31, word 1: bits 0-15, each low byte first.
    const auto& d = s.data;
    if (d.size() < 4) {
        host_.note(which() + " without its address rejected");
        reply("LOAD_RECORD_REJECT", s.kind);
        return;
    }
    // Data starting 01 00 34 12 gives words 0x0001 and 0x1234, hence address 0x00011234. The bytes
    // after these four are the contents.
    const std::uint32_t address = (static_cast<std::uint32_t>(d[0] | d[1] << 8) << 16) |
                                  static_cast<std::uint32_t>(d[2] | d[3] << 8);
    if (!flash_.write(address, std::span(d).subspan(4))) {
        host_.note(which() + " outside the flash rejected");
        reply("LOAD_RECORD_REJECT", s.kind);
        return;
    }
    ++records_;
    checksum_valid_ = false;
    reply("ACK", s.kind);
}

// The host gets a view into reply_, which the next reply overwrites, so it must copy text it needs
// later.
void Receiver::reply(std::string_view token, SentenceKind to) {
    reply_.assign("$PQNDR,");
    reply_.append(token);
    host_.reply(reply_, to);
}

void Receiver::prt(SentenceKind to) {
    // Reports the rate of the port the running program talks on, which need not be the cable's.
    const int code = baud_code(baud_[static_cast<std::size_t>(program_port_)]);
    reply(std::string("PRT,") + port_letter(program_port_) + "," + std::to_string(code), to);
}

void Receiver::work(Activity activity, std::uint32_t ms, std::function<void()> done) {
    set_activity(activity);
    if (deaf_while_busy()) framer_.reset();
    // Each job takes a new number, and its callback runs only if that is still the latest. If an
    // erase with number 1 is restarted as 2, the first timer finds 2 and returns, so one READY
    // sequence is sent, after the full second wait.
    const std::uint64_t id = ++work_id_;
    host_.after(static_cast<pc::Nanos>(ms) * pc::kMillisecond, [this, id, done = std::move(done)] {
        if (id != work_id_) return;  // started over meanwhile
        // Must precede done() and the queue, since handle() would otherwise treat queued sentences
        // as heard while busy.
        set_activity(Activity::running);
        if (deaf_while_busy()) framer_.reset();
        done();
        // What was heard meanwhile, in order, until one of them keeps it busy.
        while (!busy() && !queued_.empty()) {
            // Taken off the queue before handling, which may start new work. The loop then stops,
            // and the rest wait for that work's end.
            const SentenceFramer::Frame frame = std::move(queued_.front());
            queued_.pop_front();
            handle(frame);
        }
    });
}

void Receiver::set_activity(Activity activity) {
    activity_ = activity;
    update_hearing();
}

void Receiver::update_hearing() {
    // Two separate causes: the program talks on another port, or it is busy in deaf mode. With
    // busy_prt the second never applies, because PRT queries must still be heard.
    deaf_ = program_port_ != settings_.port || (busy() && deaf_while_busy());
    hearing_baud_ = deaf_ ? kDeaf : port_baud(settings_.port);
}

bool Receiver::silenced(SentenceKind kind) {
    return settings_.silent.acts(silent_seen_, kind);
}

}  // namespace sim
