// The component object model stand-in: result-code texts with error information, the process
// identity, GUIDs, apartments, and the local-server channel with its frames, over real sockets,
// against well-behaved and hostile peers.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/windows/app_identity.hpp"
#include "platform/windows/com/com.hpp"
#include "platform/windows/com/com_channel.hpp"
#include "platform/windows/com/error_info.hpp"
#include "platform/windows/toast/notification_activation.hpp"
#include "platform/windows/registry/registry.hpp"
#include "temp_home.hpp"

namespace {

namespace com = platform::com;
namespace channel = platform::com::channel;

TEST(WindowsErrorText, MessageAndCode) {
    EXPECT_EQ(com::format_windows_error("Access was denied.\r\n \t", com::E_ACCESSDENIED), "Access was denied. (0x80070005)");
    EXPECT_EQ(com::format_windows_error(" \n", com::hresult(0xC00CE556)), "0xC00CE556");
    EXPECT_EQ(com::windows_error_text(com::E_ACCESSDENIED), "Access was denied. (0x80070005)");
    EXPECT_EQ(com::windows_error_text(com::HRESULT_ERROR_NOT_FOUND), "The requested item was not found. (0x80070490)");
    EXPECT_EQ(com::windows_error_text(com::hresult_from_win32(2)), "The file or key was not found. (0x80070002)");
    EXPECT_EQ(com::windows_error_text(com::CO_E_NOTINITIALIZED),
              "The component object library has not been initialised on this thread. (0x800401F0)");
    // A code with the 0x10000000 bit reads from the kernel status table without it.
    EXPECT_EQ(com::windows_error_text(com::hresult(0xD0000017)), "Not enough memory is available to complete the operation. (0xD0000017)");
    // A code the system has no message for is the code alone.
    EXPECT_EQ(com::windows_error_text(com::hresult(0x8123ABCD)), "0x8123ABCD");
    EXPECT_EQ(com::hresult_from_win32(1168), com::hresult(0x80070490));
    EXPECT_EQ(com::hresult_from_win32(0), 0);
    EXPECT_EQ(com::hresult_from_win32(-5), -5);
}

TEST(WindowsErrorText, TheThreadsErrorInformationWinsOnce) {
    // The restricted description first, then the plain one, then the object's own description.
    com::SetErrorInfo(0, com::ComPtr<com::IErrorInfo>::attach(com::create_error_info(com::E_FAIL, "plain", "restricted")).get());
    EXPECT_EQ(com::windows_error_text(com::E_ACCESSDENIED), "restricted (0x80070005)");
    com::SetErrorInfo(0, com::ComPtr<com::IErrorInfo>::attach(com::create_error_info(com::E_FAIL, "plain \n", "")).get());
    EXPECT_EQ(com::windows_error_text(com::E_ACCESSDENIED), "plain (0x80070005)");
    // Error information with no text: the code alone, not the system's message.
    com::SetErrorInfo(0, com::ComPtr<com::IErrorInfo>::attach(com::create_error_info(com::E_FAIL, "", "")).get());
    EXPECT_EQ(com::windows_error_text(com::E_ACCESSDENIED), "0x80070005");
    // Taken: the next failure has the system message again.
    EXPECT_EQ(com::windows_error_text(com::E_ACCESSDENIED), "Access was denied. (0x80070005)");
    // Each thread has its own.
    com::fail_with(com::E_FAIL, "this thread");
    std::string other;
    std::thread([&] { other = com::windows_error_text(com::E_FAIL); }).join();
    EXPECT_EQ(other, "The operation failed. (0x80004005)");
    EXPECT_EQ(com::windows_error_text(com::E_FAIL), "this thread (0x80004005)");
}

TEST(AppIdentity, WindowsRefusals) {
    EXPECT_EQ(platform::SetCurrentProcessExplicitAppUserModelID(nullptr), com::E_INVALIDARG);
    EXPECT_EQ(platform::SetCurrentProcessExplicitAppUserModelID(u""), com::E_INVALIDARG);
    EXPECT_EQ(platform::SetCurrentProcessExplicitAppUserModelID(u"a b"), com::E_INVALIDARG);
    EXPECT_EQ(platform::SetCurrentProcessExplicitAppUserModelID(std::u16string(129, u'a').c_str()), com::E_INVALIDARG);
    EXPECT_EQ(platform::current_process_app_user_model_id(), std::nullopt);
    EXPECT_EQ(platform::SetCurrentProcessExplicitAppUserModelID(std::u16string(128, u'a').c_str()), com::S_OK);
    EXPECT_EQ(platform::SetCurrentProcessExplicitAppUserModelID(u"app.quorvelane.desktop"), com::S_OK);
    EXPECT_EQ(platform::current_process_app_user_model_id(), u"app.quorvelane.desktop");
}

TEST(Guid, TextAndMemoryForms) {
    const auto guid = com::parse_guid("{53e31837-6600-4a81-9395-75cffe746f94}");
    ASSERT_TRUE(guid);
    EXPECT_EQ(*guid, com::IID_INotificationActivationCallback);
    EXPECT_EQ(com::guid_text(*guid), "53E31837-6600-4A81-9395-75CFFE746F94");
    EXPECT_EQ(com::guid_from_bytes(com::guid_bytes(*guid)), *guid);
    for (const char* bad : {"", "53E31837-6600-4A81-9395-75CFFE746F9", "53E31837+6600-4A81-9395-75CFFE746F94",
                            "{53E31837-6600-4A81-9395-75CFFE746F94", "G3E31837-6600-4A81-9395-75CFFE746F94"})
        EXPECT_FALSE(com::parse_guid(bad)) << bad;
}

TEST(Apartments, ModesAndTheImplicitMultithreadedApartment) {
    std::thread([] {
        EXPECT_FALSE(com::apartment_available());
        EXPECT_EQ(com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED), com::S_OK);
        EXPECT_EQ(com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED), com::RPC_E_CHANGED_MODE);
        com::CoUninitialize();
        EXPECT_FALSE(com::apartment_available());
        EXPECT_EQ(com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED), com::S_OK);
        EXPECT_EQ(com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED), com::S_FALSE);
        // While a thread is in it, the others use it implicitly.
        std::thread([] { EXPECT_TRUE(com::apartment_available()); }).join();
        com::CoUninitialize();
        com::CoUninitialize();
    }).join();
    EXPECT_FALSE(com::apartment_available());
    void* cookie = nullptr;
    EXPECT_EQ(com::CoIncrementMTAUsage(&cookie), com::S_OK);
    EXPECT_TRUE(com::apartment_available());
}

TEST(Frames, ReadInPiecesAndRefusedWhenMalformed) {
    const std::string frame = channel::encode_frame(channel::Op::Activate, "payload");
    auto reader = channel::frame_reader();
    for (char c : frame) reader.feed(std::string_view(&c, 1));
    ASSERT_EQ(reader.state(), platform::FrameReader::State::Complete);
    EXPECT_EQ(reader.kind(), 2u);
    EXPECT_EQ(reader.payload(), "payload");

    auto wrong = channel::frame_reader();
    EXPECT_EQ(wrong.feed("QDX"), platform::FrameReader::State::Malformed);
    std::string huge = channel::encode_frame(channel::Op::Activate, "");
    huge[8] = huge[9] = huge[10] = char(0xFF);
    auto too_long = channel::frame_reader();
    EXPECT_EQ(too_long.feed(huge), platform::FrameReader::State::Malformed);
}

TEST(Frames, ActivationTextsCrossAsUtf16CodeUnits) {
    channel::ActivateCall call{{u'a', char16_t(0xD800), u'b'}, {char16_t(0xDFFF)}, {{u"k", std::u16string{char16_t(0xDC00)}}}};
    auto decoded = channel::decode_activate(channel::encode_activate(call));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->app_user_model_id, call.app_user_model_id);
    EXPECT_EQ(decoded->invoked_args, call.invoked_args);
    EXPECT_EQ(decoded->inputs, call.inputs);
    const std::string whole = channel::encode_activate(call);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) EXPECT_FALSE(channel::decode_activate(whole.substr(0, cut))) << cut;
    EXPECT_FALSE(channel::decode_activate(whole + "x"));
    // A count of inputs beyond the limit is refused before anything is read for it.
    std::string many = channel::encode_activate({u"a", u"b", {}});
    many.replace(many.size() - 4, 4, std::string("\xFF\xFF\xFF\x7F", 4));
    EXPECT_FALSE(channel::decode_activate(many));
}

// A class whose activators count their calls.
struct Recorder {
    std::atomic<int> activations{0};
    std::u16string last_args;
    std::mutex mutex;
};

class CountingActivator final : public com::RefCounted<com::INotificationActivationCallback> {
public:
    explicit CountingActivator(Recorder* recorder) : recorder_(recorder) {}
    com::HRESULT QueryInterface(const com::IID* iid, void** object) override {
        using Callback = com::Entry<com::IID_INotificationActivationCallback, com::INotificationActivationCallback>;
        return com::query_object<Callback>(this, iid, object);
    }
    com::HRESULT Activate(const char16_t*, const char16_t* args, const com::NOTIFICATION_USER_INPUT_DATA*, com::ULONG) override {
        std::lock_guard lock(recorder_->mutex);
        recorder_->last_args = args;
        ++recorder_->activations;
        return com::hresult(0x00000007); // a distinct success code, to see it come back
    }

private:
    Recorder* recorder_;
};

class CountingFactory final : public com::RefCounted<com::IClassFactory> {
public:
    explicit CountingFactory(Recorder* recorder) : recorder_(recorder) {}
    com::HRESULT QueryInterface(const com::IID* iid, void** object) override {
        return com::query_object<com::Entry<com::IID_IClassFactory, com::IClassFactory>>(this, iid, object);
    }
    com::HRESULT CreateInstance(com::IUnknown* outer, const com::IID* iid, void** object) override {
        if (outer != nullptr) return com::CLASS_E_NOAGGREGATION;
        auto* activator = new CountingActivator(recorder_);
        const auto result = activator->QueryInterface(iid, object);
        activator->Release();
        return result;
    }
    com::HRESULT LockServer(bool) override { return com::S_OK; }

private:
    Recorder* recorder_;
};

class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        home_.runtime_dir("");
        home_.data_home("");
        ASSERT_TRUE(com::succeeded(com::CoInitializeEx(nullptr, com::COINIT_MULTITHREADED)));
        // Registrations last for the process: each test serves a class of its own.
        static std::uint8_t serial = 0;
        clsid_.data4[7] = ++serial;
        auto* factory = new CountingFactory(&recorder_);
        std::uint32_t cookie = 0;
        ASSERT_EQ(com::CoRegisterClassObject(&clsid_, factory, com::CLSCTX_LOCAL_SERVER, com::REGCLS_MULTIPLEUSE, &cookie), com::S_OK);
        factory->Release();
    }

    // A call made the way another process makes it: over the socket.
    com::HRESULT remote_activate(const std::u16string& args) {
        auto connection = channel::connect(clsid_);
        if (!connection) return com::E_FAIL;
        com::ComPtr<com::INotificationActivationCallback> proxy;
        const auto created = channel::create_remote_instance(std::move(*connection), &com::IID_INotificationActivationCallback, proxy.put_void());
        if (com::failed(created)) return created;
        return proxy->Activate(u"id", args.c_str(), nullptr, 0);
    }

    // A connection of a peer that speaks the frames itself; -1 when the server's queue is full
    // (only for `queue_full_ok`, a connect that does not wait).
    int raw_connect(bool queue_full_ok = false) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (queue_full_ok ? SOCK_NONBLOCK : 0), 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder_ / "quorvelane-com" / channel::socket_name(clsid_)).string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const int connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (connected != 0 && queue_full_ok && errno == EAGAIN) {
            ::close(fd);
            return -1;
        }
        EXPECT_EQ(connected, 0);
        return fd;
    }

    // A peer holding a served connection: its object was made, so the server has taken it.
    int held_connection() {
        int fd = raw_connect();
        const std::string frame = channel::encode_frame(channel::Op::CreateInstance, channel::encode_iid(com::IID_INotificationActivationCallback));
        EXPECT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
        const std::string expected = channel::encode_frame(channel::Op::Reply, channel::encode_reply(com::S_OK));
        std::string got(expected.size(), '\0');
        EXPECT_EQ(::recv(fd, got.data(), got.size(), MSG_WAITALL), ssize_t(expected.size()));
        EXPECT_EQ(got, expected);
        return fd;
    }

    test_support::TempHome home_{"qd-com"};
    const std::filesystem::path folder_ = home_.path();
    Recorder recorder_;
    com::CLSID clsid_ = *com::parse_guid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
};

TEST_F(Channel, TheFolderIsPrivateAndACallCrossesTheSocket) {
    const auto folder = folder_ / "quorvelane-com";
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_socket(folder / ("{" + com::guid_text(clsid_) + "}")));
    const std::u16string lone{u'x', char16_t(0xD800)};
    EXPECT_EQ(remote_activate(lone), com::hresult(7));
    std::lock_guard lock(recorder_.mutex);
    EXPECT_EQ(recorder_.last_args, lone); // the unpaired surrogate arrives as such
    EXPECT_EQ(recorder_.activations.load(), 1);
}

TEST_F(Channel, CoCreateInstanceFindsTheClassOfThisProcessAndRefusesAggregationRemotely) {
    com::ComPtr<com::INotificationActivationCallback> direct;
    ASSERT_EQ(com::CoCreateInstance(&clsid_, nullptr, com::CLSCTX_LOCAL_SERVER, &com::IID_INotificationActivationCallback, direct.put_void()), com::S_OK);
    EXPECT_EQ(direct->Activate(u"id", u"c", nullptr, 0), com::hresult(7));
    const auto unknown = *com::parse_guid("11111111-2222-3333-4444-555555555555");
    void* out = nullptr;
    EXPECT_EQ(com::CoCreateInstance(&unknown, nullptr, com::CLSCTX_LOCAL_SERVER, &com::IID_IUnknown, &out), com::REGDB_E_CLASSNOTREG);
    com::ComPtr<com::IUnknown> outer;
    direct.as(com::IID_IUnknown, outer);
    EXPECT_EQ(com::CoCreateInstance(&unknown, outer.get(), com::CLSCTX_LOCAL_SERVER, &com::IID_IUnknown, &out), com::CLASS_E_NOAGGREGATION);
    std::uint32_t cookie = 0;
    EXPECT_EQ(com::CoRegisterClassObject(&clsid_, outer.get(), com::CLSCTX_LOCAL_SERVER, com::REGCLS_MULTIPLEUSE, &cookie), com::CO_E_OBJISREG);
}

TEST_F(Channel, HostilePeersAreAnsweredOrDroppedAndTheServerGoesOn) {
    auto send = [](int fd, const std::string& bytes) { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); };
    auto read_until_closed = [](int fd) {
        std::string got;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, std::size_t(n));
        return got;
    };
    {   // garbage: closed without an answer
        int fd = raw_connect();
        send(fd, "GET / HTTP/1.0\r\n\r\n");
        EXPECT_EQ(read_until_closed(fd), "");
        ::close(fd);
    }
    {   // a well-formed frame of an unknown kind, then a call before any object: answered with errors
        int fd = raw_connect();
        send(fd, channel::encode_frame(channel::Op(99), "") + channel::encode_frame(channel::Op::Activate, channel::encode_activate({u"a", u"b", {}})));
        ::shutdown(fd, SHUT_WR);
        const std::string answers = read_until_closed(fd);
        EXPECT_EQ(answers, channel::encode_frame(channel::Op::Reply, channel::encode_reply(com::E_NOTIMPL)) +
                               channel::encode_frame(channel::Op::Reply, channel::encode_reply(com::E_UNEXPECTED)));
        ::close(fd);
    }
    {   // an unreadable interface identifier and unreadable call data
        int fd = raw_connect();
        send(fd, channel::encode_frame(channel::Op::CreateInstance, "short") +
                     channel::encode_frame(channel::Op::CreateInstance, channel::encode_iid(com::IID_INotificationActivationCallback)) +
                     channel::encode_frame(channel::Op::Activate, "\x05"));
        ::shutdown(fd, SHUT_WR);
        EXPECT_EQ(read_until_closed(fd), channel::encode_frame(channel::Op::Reply, channel::encode_reply(com::E_INVALIDARG)) +
                                             channel::encode_frame(channel::Op::Reply, channel::encode_reply(com::S_OK)) +
                                             channel::encode_frame(channel::Op::Reply, channel::encode_reply(com::E_INVALIDARG)));
        ::close(fd);
    }
    {   // truncated frames and a peer that leaves mid-call
        int fd = raw_connect();
        send(fd, channel::encode_frame(channel::Op::Activate, std::string(1000, 'x')).substr(0, 500));
        ::close(fd);
        fd = raw_connect();
        send(fd, channel::encode_frame(channel::Op::CreateInstance, channel::encode_iid(com::IID_INotificationActivationCallback)) +
                     channel::encode_frame(channel::Op::Activate, channel::encode_activate({u"a", u"b", {}})));
        ::close(fd); // gone before the answers
    }
    {   // a flood of connections that say nothing (past the limit they wait in the queue, and past
        // the queue they are refused at once)
        std::vector<int> idle;
        for (int i = 0; i < 200; ++i)
            if (int fd = raw_connect(true); fd >= 0) idle.push_back(fd);
        EXPECT_GE(idle.size(), channel::kMaxConnections);
        for (int fd : idle) ::close(fd);
    }
    // A proper caller is still served (the flood's connections close as they are seen).
    com::HRESULT result = com::E_FAIL;
    for (int attempt = 0; attempt < 200 && result != com::hresult(7); ++attempt) {
        result = remote_activate(u"after");
        if (result != com::hresult(7)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(result, com::hresult(7));
}

TEST_F(Channel, AClientOfAnotherUserIsDroppedWithoutAnAnswer) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // Let another user reach the socket, so that only the server's own check stands in the way.
    namespace fs = std::filesystem;
    const fs::path socket = folder_ / "quorvelane-com" / channel::socket_name(clsid_);
    const auto reachable = fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(folder_, reachable);
    fs::permissions(folder_ / "quorvelane-com", reachable);
    fs::permissions(socket, fs::perms::all);

    // All the child needs is made before the fork: from there on only system calls.
    const std::string request = channel::encode_frame(channel::Op::CreateInstance,
                                                      channel::encode_iid(com::IID_INotificationActivationCallback));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    enum : int { Dropped = 0, Answered = 1, CannotConnect = 2, NoUser = 3, Silent = 4 };
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(NoUser);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(CannotConnect);
        timeval timeout{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) ::_exit(Dropped); // already closed
        char byte;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        ::_exit(got > 0 ? Answered : got == 0 || errno == ECONNRESET ? Dropped : Silent);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fs::permissions(folder_, fs::perms::owner_all);
    fs::permissions(folder_ / "quorvelane-com", fs::perms::owner_all);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), Dropped);
    EXPECT_EQ(recorder_.activations.load(), 0);
    // This user is still served.
    EXPECT_EQ(remote_activate(u"after"), com::hresult(7));
}

// A server with all its connections taken keeps the next client waiting in its queue and serves it
// when one ends. Closing it unanswered instead would read as a server that is ending, and the
// client would start another server process.
TEST_F(Channel, ABusyServerKeepsTheNextClientWaiting) {
    std::vector<int> held;
    for (std::size_t i = 0; i < channel::kMaxConnections; ++i) held.push_back(held_connection());

    std::promise<void> waiting;
    auto started = std::async(std::launch::async, [&] {
        auto connection = channel::connect(clsid_); // taken into the queue: the server is there
        waiting.set_value();
        if (!connection) return connection.error();
        com::ComPtr<com::INotificationActivationCallback> proxy;
        const auto created = channel::create_remote_instance(std::move(*connection), &com::IID_INotificationActivationCallback, proxy.put_void());
        if (com::failed(created)) return created;
        return proxy->Activate(u"id", u"waited", nullptr, 0);
    });
    waiting.get_future().wait();
    // Nothing answers it while every connection is taken.
    EXPECT_EQ(started.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    ::close(held.back());
    held.pop_back();
    EXPECT_EQ(started.get(), com::hresult(7));
    {
        std::lock_guard lock(recorder_.mutex);
        EXPECT_EQ(recorder_.last_args, u"waited");
    }
    for (int fd : held) ::close(fd);
}

// A process that is ending still holds its socket until its last thread is gone: the kernel takes
// connections into the backlog, and they are reset when the socket closes. The client must then
// start the class's server, as when no process has the class, not give up on the dying one.
TEST_F(Channel, AServerThatEndsWithoutAnsweringIsReplacedByAStartedOne) {
    const auto ending = *com::parse_guid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E100");
    const std::string path = (folder_ / "quorvelane-com" / channel::socket_name(ending)).string();
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    // The class's server command fails at once, so the test sees that it was started.
    namespace reg = platform::registry;
    ASSERT_TRUE(reg::admin::set_value(reg::Root::CurrentUser, "Software\\Classes\\CLSID\\{" + com::guid_text(ending) + "}\\LocalServer32",
                               "", reg::ValueType::Sz, reg::utf16_value("\"/bin/false\" -Embedding")));

    // The ending process: its socket closes once the client's request is queued on it.
    std::thread ends([&] {
        pollfd queued{listener, POLLIN, 0};
        ::poll(&queued, 1, 30'000);
        ::close(listener);
    });
    void* object = nullptr;
    const com::HRESULT result = com::CoCreateInstance(&ending, nullptr, com::CLSCTX_LOCAL_SERVER,
                                                      &com::IID_INotificationActivationCallback, &object);
    ends.join();
    EXPECT_EQ(result, com::CO_E_SERVER_EXEC_FAILURE);
    EXPECT_EQ(com::windows_error_text(result),
              "the server \"/bin/false\" ended with exit code 1 before it registered the class (0x80080005)");
    EXPECT_EQ(object, nullptr);
}

} // namespace
