// How the shell keeps a navigation of the main frame that the window's navigation hook refuses
// from sending its request, while frames inside the page load as the engine decides.
//
// The engine asks the shell about a navigation before it says which frame the navigation is for.
// The shell lets a refused one go on and tells the web process the address; the web process,
// which sees the main frame start its load, sends the main frame's request for that address to
// the stopped address instead, which no one serves. The main frame's load then fails, and the
// failure tells the shell that the navigation was the main frame's. A frame inside the page
// requests the address itself. Shared by the shell and the web process extension: standard C++
// only.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace shell::main_frame {

// The message, from the shell to the web process, that names a refused address (a string).
inline constexpr std::string_view kRefusedMessage = "quorvelane-refused-navigation";

// The file name of the web process extension.
inline constexpr std::string_view kWebExtensionFile = "libquorvelane-web-extension.so";

// The address without its fragment ("#..."): requests are compared without one.
std::string_view without_fragment(std::string_view address);

// A short list of addresses, oldest dropped first, compared without their fragments.
class AddressList {
public:
    static constexpr std::size_t kCapacity = 64;

    void add(std::string address);
    // Removes and gives the newest entry equal to `address` without fragments.
    std::optional<std::string> take(std::string_view address);
    bool contains(std::string_view address) const;
    std::size_t size() const { return entries_.size(); }

private:
    std::deque<std::string> entries_;
};

// Whether a request that the web process is about to send is the main frame's request for its
// document: the page's address is that of the main frame's load under way (the address it goes
// to, or for a redirect the address it was redirected from), and a fetch destination, when the
// request carries one, is a document's. A frame inside the page that requests the very address
// the main frame is loading at that moment is taken for the main frame.
bool is_main_frame_document_request(std::string_view request_address, std::optional<std::string_view> redirected_from,
                                    std::string_view page_address, std::optional<std::string_view> fetch_destination);

// The address a stopped request goes to instead, and the refused address read back from it.
std::string stopped_address(std::string_view refused);
std::optional<std::string> refused_address_of(std::string_view address);

} // namespace shell::main_frame
