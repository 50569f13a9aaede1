// The connection to a network serial server behind a port: the byte stream, raw or Telnet
// (network_transport.cpp), and the RFC 2217 negotiation over it (rfc2217_negotiation.cpp). The
// read window is the shared one, counted in bytes delivered to the host: Telnet escapes and
// commands do not count. Exclusivity is the server's. Internal to network/.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "network/network_name.h"
#include "network/telnet_codec.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "platform/wake.h"
#include "transport/transport.h"
#include "transport/window_timing.h"

namespace zelvo::network {

using platform::Nanos;
using platform::Socket;
using platform::WaitHandle;
using platform::Wake;

class NetworkTransport final : public transport::Transport, private transport::WindowSource {
  public:
    NetworkTransport(Socket socket, NetworkProtocol protocol)
        : socket_(socket),
          telnet_(protocol == NetworkProtocol::rfc2217),
          opener_(platform::current_process_id()) {}

    // connect_took: how long the connection took (at least one round trip to the server).
    bool negotiate_com_port(Nanos connect_took);
    bool configure() override;
    void purge_input() override;
    bool write_all(const std::uint8_t* data, std::size_t size) override;
    transport::WindowResult read_window(std::uint8_t* buffer, std::size_t capacity) override;
    // A cancel wakes the transfer's wait (its own wake-up, or the shared wait's) and leaves the
    // connection as it is.
    void cancel() override;
    // A transfer alone takes its wake-up only when it first waits (most writes never do).
    void begin_transfer(Wake* shared_wake) override;
    void end_transfer() override;
    // Shutting the connection down ends any wait on it at once; the port is then as gone. Not
    // in a child of fork(): the connection is the opener's too.
    void interrupt() override;
    void close() override;
    transport::WindowSource* window_source() override;

  private:
    // RFC 2217's PURGE-DATA values: the server's receive buffer, or both of its buffers.
    static constexpr std::uint32_t kPurgeReceived = 1;
    static constexpr std::uint32_t kPurgeBoth = 3;
    void purge(std::uint32_t which);

  public:
    // Closes the connection with nothing more sent: for an open that failed.
    void release();

  private:
    // A send or receive failed, or the server broke the protocol: nothing more is waited for.
    bool failed_ = false;
    // The server has sent something: during the open, it has spoken first or answered.
    bool heard_ = false;
    int wait_readable(Nanos deadline) override;
    long read_some(std::uint8_t* buffer, std::size_t capacity) override;
    WaitTarget wait_target() override;
    // The handle a cancel makes readable during this transfer (its own wake-up taken now if it
    // has none yet), or none.
    WaitHandle transfer_wake();
    // Whether a failed wait was a cancel's (the connection is then as it was).
    bool wait_cancelled() const;

    // Sends all size bytes, waiting for room until deadline (kNoDeadline: no limit). False when
    // the connection failed, the deadline passed (ETIMEDOUT) or a cancel came (cancelled_error(),
    // with the bytes that went out in *sent).
    bool send_raw(const std::uint8_t* data, std::size_t size, Nanos deadline,
                  std::size_t* sent = nullptr);
    // Sends the commands the codec queued during the open, by the deadline; false when they
    // could not be (a connection the server ended is explained first).
    bool flush_commands(Nanos deadline);
    // Sends the codec's answers to the server's negotiation as far as the socket takes them now,
    // and drops the rest: a server that does not read cannot be waiting for them, and a window
    // or an open must never wait on it.
    void flush_answers();
    // Follows the server's text during the open for its last line. What the server sends as
    // data before the line settings are acknowledged is its own (a banner, why it refuses the
    // port), never the device's reply; after that every byte is the device's, never quoted.
    void track_text(const std::uint8_t* data, std::size_t size);
    // The open failed on the connection (the server ended it): reads what the server sent before
    // it ended, so that its words are the reason wherever the failure was met; "in use" is EBUSY
    // and a device the server could not open ENOENT, as a local device would say.
    void explain_ended_connection();
    // Receives what is there, up to capacity data bytes (Telnet decoded and answered): the
    // count, 0 when nothing for the host came, -1 when the connection failed.
    long receive(std::uint8_t* data, std::size_t capacity);
    // After a receive of count data bytes: their acknowledgement asked for at once, unless they
    // end a frame (see socket_acknowledge_now).
    void acknowledge_unless_frame_ended(const std::uint8_t* data, std::size_t count);
    // During the open: receives what is there and decodes it byte by byte until done(). Data
    // before that is the server's text; with keep_rest, the data after it in the same read is
    // the device's, kept for the first window. False when the connection failed.
    template <typename Done>
    bool receive_during_open(Done done, bool keep_rest);
    // Reads and decodes what the server sends until done() or the deadline (see
    // receive_during_open). False when the connection failed.
    template <typename Done>
    bool read_until(Done done, Nanos deadline, bool keep_rest);
    // Waits, bounded, for the server to end the connection after ours has ended sending.
    void await_server_end();

    // The wake-up a cancel signals during a transfer: the transfer's own (from the pool) or the
    // shared wait's.
    std::atomic<Wake*> wake_{nullptr};
    bool own_wake_ = true;
    bool owes_iac_ = false;  // see write_all
    Socket socket_;
    bool telnet_;
    // Read by every window, so beside the socket rather than behind the buffers.
    std::size_t pending_size_ = 0;     // the bytes in pending_ (below)
    std::uint8_t last_data_byte_ = 0;  // the last byte a receive gave, for a CR LF across reads
    long opener_;                      // the process that opened the connection
    char text_[160] = {};              // the line of text the data is in, so far
    std::size_t text_size_ = 0;
    char last_line_[161] = {};  // the last whole line of text, or ""
    TelnetCodec codec_;
    // The device's data that came in the read that ended the open, for the first window.
    std::uint8_t pending_[transport::kWindowCapacity] = {};
};

}  // namespace zelvo::network
