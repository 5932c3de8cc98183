#include "tests/support/StatisticsService.h"

#include <cjson/cJSON.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include "tests/support/QueryDecoding.h"

namespace ombrex::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// The largest body /echo makes and the largest request body read: a test endpoint must not let
// one request take the process's memory.
constexpr uint64_t kMaxBodyBytes = 16 * 1024 * 1024;
// The longest request head read: reports up to the client's limit of 1 MiB and beyond.
constexpr uint32_t kMaxHeadBytes = 4 * 1024 * 1024;

// A whole decimal number from `min` to `max`, written without sign or blanks.
std::optional<uint64_t> boundedNumber(const std::string& text, uint64_t min, uint64_t max) {
    if (text.empty() || text.size() > 20) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > (max - static_cast<uint64_t>(c - '0')) / 10) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value >= min ? std::optional<uint64_t>(value) : std::nullopt;
}

std::optional<std::string> paramOf(const ReceivedRequest& request, const std::string& key) {
    for (const auto& [name, value] : request.params) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

// {"dclogRsp":{"state":200,"url":TARGET,"outbuf":"accepted"}} as cJSON prints it.
std::string replyEnvelope(const std::string& target) {
    cJSON* root = cJSON_CreateObject();
    cJSON* reply = cJSON_AddObjectToObject(root, "dclogRsp");
    cJSON_AddNumberToObject(reply, "state", 200);
    cJSON_AddStringToObject(reply, "url", target.c_str());
    cJSON_AddStringToObject(reply, "outbuf", "accepted");
    char* printed = cJSON_PrintUnformatted(root);
    std::string text = printed != nullptr ? printed : "";
    cJSON_free(printed);
    cJSON_Delete(root);
    return text;
}

void answerEcho(const ReceivedRequest& request, Response& res) {
    res.result(200);
    res.set(http::field::content_type, "text/plain");
    res.body() = request.method;
    if (const auto statusText = paramOf(request, "status")) {
        const auto status = boundedNumber(*statusText, 100, 599);
        if (!status) {
            res.result(400);
            res.body() = "status wants a number from 100 to 599";
            return;
        }
        res.result(static_cast<unsigned>(*status));
    }
    if (const auto body = paramOf(request, "body")) {
        res.body() = *body;
    } else if (const auto sizeText = paramOf(request, "size")) {
        const auto size = boundedNumber(*sizeText, 0, kMaxBodyBytes);
        if (!size) {
            // Digits that fail the bound are a size over the cap; anything else is no size.
            const bool tooLarge = !sizeText->empty() &&
                                  sizeText->find_first_not_of("0123456789") == std::string::npos;
            res.result(tooLarge ? 413 : 400);
            res.body() = tooLarge ? "size is over 16777216" : "size wants a whole number";
            return;
        }
        res.body().assign(*size, 'x');
    }
}

}  // namespace

struct StatisticsService::State {
    // One client connection and the thread that serves it.
    struct Connection {
        tcp::socket socket;
        std::thread thread;
        bool done = false;  // under `mutex`
        explicit Connection(tcp::socket s) : socket(std::move(s)) {}
    };

    std::mutex lifecycle;  // one start or stop at a time
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<ReceivedRequest> received;
    Faults faults;
    std::string host;
    int port = 0;
    std::list<Connection> connections;  // under `mutex`

    asio::io_context context;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread acceptThread;

    void acceptLoop() {
        for (;;) {
            boost::system::error_code ec;
            tcp::socket socket(context);
            acceptor->accept(socket, ec);
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                return;
            }
            if (ec) {
                continue;
            }
            socket.set_option(tcp::no_delay(true), ec);
            reapLocked();
            Connection& connection = connections.emplace_back(std::move(socket));
            connection.thread = std::thread([this, &connection] { serve(connection); });
        }
    }

    // Joins the threads of the connections that ended.
    void reapLocked() {
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->done) {
                it->thread.join();
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }

    void serve(Connection& connection) {
        tcp::socket& socket = connection.socket;
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        for (bool open = true; open;) {
            http::request_parser<http::string_body> parser;
            parser.header_limit(kMaxHeadBytes);
            parser.body_limit(kMaxBodyBytes);
            http::read_header(socket, buffer, parser, ec);
            if (ec) {
                break;
            }
            const auto length = parser.content_length();
            if (length && *length > kMaxBodyBytes) {
                Response res{http::status::payload_too_large, parser.get().version()};
                res.keep_alive(false);
                res.prepare_payload();
                http::write(socket, res, ec);
                break;
            }
            if (parser.get()[http::field::expect] == "100-continue") {
                http::response<http::empty_body> proceed{http::status::continue_, 11};
                http::write(socket, proceed, ec);
            }
            http::read(socket, buffer, parser, ec);
            if (ec) {
                break;
            }
            open = answer(socket, parser.get());
        }
        socket.shutdown(tcp::socket::shutdown_both, ec);
        std::lock_guard<std::mutex> lock(mutex);
        connection.done = true;
    }

    ReceivedRequest describe(const tcp::socket& socket, const Request& req) const {
        ReceivedRequest described;
        described.method = std::string(req.method_string());
        described.target = std::string(req.target());
        const size_t question = described.target.find('?');
        described.path = percentDecoded(described.target.substr(0, question), false);
        if (question != std::string::npos) {
            described.params = receivedPairs(described.target.substr(question + 1));
        }
        boost::system::error_code ec;
        const tcp::endpoint remote = socket.remote_endpoint(ec);
        if (!ec) {
            described.remoteAddress = remote.address().to_string();
            described.remotePort = remote.port();
        }
        return described;
    }

    // Records and answers one request; false when the connection is to end.
    bool answer(tcp::socket& socket, const Request& req) {
        ReceivedRequest described = describe(socket, req);
        const bool isStatistics = described.path == "/statistics.do";
        Faults now;
        {
            std::unique_lock<std::mutex> lock(mutex);
            now = faults;
            received.push_back(described);
            if (now.delay.count() > 0) {
                wake.wait_for(lock, now.delay, [this] { return stopping; });
            }
        }
        if (now.dropConnection) {
            return false;
        }
        Response res{http::status::ok, req.version()};
        const bool read = req.method() == http::verb::get || req.method() == http::verb::head;
        if (isStatistics && read) {
            res.result(static_cast<unsigned>(now.status));
            if (now.body) {
                res.set(http::field::content_type, "text/plain");
                res.body() = *now.body;
            } else {
                res.set(http::field::content_type, "application/json");
                res.body() = replyEnvelope(described.target);
            }
        } else if (described.path == "/echo" &&
                   (read || req.method() == http::verb::post || req.method() == http::verb::put ||
                    req.method() == http::verb::delete_)) {
            answerEcho(described, res);
        } else if (described.path == "/redirect" && read) {
            res.result(http::status::found);
            res.set(http::field::location, paramOf(described, "to").value_or(""));
        } else {
            res.result(http::status::not_found);
        }
        res.keep_alive(req.keep_alive());
        res.prepare_payload();
        boost::system::error_code ec;
        if (req.method() == http::verb::head) {
            http::response_serializer<http::string_body> serializer(res);
            http::write_header(socket, serializer, ec);
        } else {
            http::write(socket, res, ec);
        }
        return !ec && res.keep_alive();
    }
};

StatisticsService::StatisticsService() : state_(std::make_unique<State>()) {}

StatisticsService::~StatisticsService() {
    stop();
}

bool StatisticsService::start(const std::string& host, int port) {
    std::lock_guard<std::mutex> guard(state_->lifecycle);
    if (state_->acceptor != nullptr || (host != "127.0.0.1" && host != "::1") || port < 0 ||
        port > 65535) {
        return false;
    }
    std::signal(SIGPIPE, SIG_IGN);
    boost::system::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(host, ec), static_cast<uint16_t>(port));
    auto acceptor = std::make_unique<tcp::acceptor>(state_->context);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) {
        // A test that stops the service and starts it again on the same port must not find the
        // port held by the last run's closed connections; a listening socket still refuses it.
        acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor->bind(endpoint, ec);
    }
    if (!ec) {
        // Many clients connecting at once must not overflow the accept queue.
        acceptor->listen(SOMAXCONN, ec);
    }
    if (ec) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = false;
        state_->host = host;
        state_->port = acceptor->local_endpoint().port();
    }
    state_->acceptor = std::move(acceptor);
    state_->acceptThread = std::thread([state = state_.get()] { state->acceptLoop(); });
    return true;
}

void StatisticsService::stop() {
    std::lock_guard<std::mutex> guard(state_->lifecycle);
    if (state_->acceptor == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stopping = true;
        state_->port = 0;
        // A shut-down socket ends the blocking accept and reads waiting on it at once (closing
        // it would not wake them).
        ::shutdown(state_->acceptor->native_handle(), SHUT_RDWR);
        for (State::Connection& connection : state_->connections) {
            ::shutdown(connection.socket.native_handle(), SHUT_RDWR);
        }
    }
    state_->wake.notify_all();
    state_->acceptThread.join();
    // No connection is added after the accept loop has ended.
    for (State::Connection& connection : state_->connections) {
        connection.thread.join();
    }
    state_->connections.clear();
    state_->acceptor.reset();
}

int StatisticsService::port() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->port;
}

std::string StatisticsService::baseUrl() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const std::string host = state_->host == "::1" ? "[::1]" : state_->host;
    return "http://" + host + ":" + std::to_string(state_->port);
}

std::vector<ReceivedRequest> StatisticsService::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->received;
}

void StatisticsService::clearRequests() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->received.clear();
}

void StatisticsService::setFaults(const Faults& faults) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->faults = faults;
}

Faults StatisticsService::faults() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->faults;
}

}  // namespace ombrex::test
