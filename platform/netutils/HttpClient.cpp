#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Foundation/KeptUntilUnload.h"
#include "Foundation/Locks.h"
#include "platform/http/Transport.h"
#include "platform/netutils/HttpClient.h"

namespace {

constexpr int kMaxClients = 1024;
constexpr size_t kResponseLimit = 1024 * 1024;

struct Client {
    ombrex::detail::Mutex exchange;  // one exchange at a time on a client
    // The text the last exchange handed out (the caller reads it after the lock, until its
    // next exchange on the client).
    std::string response OMBREX_GUARDED_BY(exchange);
};

// The live clients by handle. Handles are slot numbers handed out round-robin, so a handle
// just destroyed stays unknown until every other slot has been used. Thread-safe.
class ClientTable {
  public:
    int add() {
        ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(mutex_);
        if (slots_.empty()) {
            slots_.resize(kMaxClients);
        }
        for (int tried = 0; tried < kMaxClients; ++tried) {
            const int handle = next_;
            next_ = (next_ + 1) % kMaxClients;
            if (slots_[handle] == nullptr) {
                slots_[handle] = std::make_shared<Client>();
                return handle;
            }
        }
        return -1;
    }

    std::shared_ptr<Client> find(int handle) {
        ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(mutex_);
        if (handle < 0 || handle >= static_cast<int>(slots_.size())) {
            return nullptr;
        }
        return slots_[handle];
    }

    bool remove(int handle) {
        std::shared_ptr<Client> gone;  // released after the lock, once any exchange has ended
        ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(mutex_);
        if (handle < 0 || handle >= static_cast<int>(slots_.size()) || slots_[handle] == nullptr) {
            return false;
        }
        gone.swap(slots_[handle]);
        return true;
    }

  private:
    ombrex::detail::Mutex mutex_;
    std::vector<std::shared_ptr<Client>> slots_ OMBREX_GUARDED_BY(mutex_);
    int next_ OMBREX_GUARDED_BY(mutex_) = 0;
};

// Clients may be used while static objects are destroyed at exit.
ombrex::detail::KeptUntilUnload<ClientTable> g_clients;

std::optional<ombrex::http::Method> methodOf(uint8_t code) {
    switch (code) {
        case NET_HTTP_METHOD_GET:
            return ombrex::http::Method::Get;
        case NET_HTTP_METHOD_POST:
            return ombrex::http::Method::Post;
        case NET_HTTP_METHOD_PUT:
            return ombrex::http::Method::Put;
        case NET_HTTP_METHOD_DELETE:
            return ombrex::http::Method::Delete;
        case NET_HTTP_METHOD_HEAD:
            return ombrex::http::Method::Head;
        default:
            return std::nullopt;
    }
}

}  // namespace

int NET_HTTPCLIENT_Create() {
    ClientTable* const clients = g_clients.get();
    if (clients == nullptr) {
        return -1;
    }
    try {
        return clients->add();
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int NET_HTTPCLIENT_ShortLinkExchange(int handle, NET_HTTPCLIENT_SHORTLINK_PARAM* param) {
    if (param == nullptr) {
        return 0;
    }
    param->pResponse = nullptr;
    param->iStatus = 0;
    ClientTable* const clients = g_clients.get();
    const std::shared_ptr<Client> client = clients ? clients->find(handle) : nullptr;
    if (client == nullptr) {
        return 0;
    }
    ombrex::detail::LockGuard<ombrex::detail::Mutex> lock(client->exchange);
    std::string().swap(client->response);  // the previous exchange's text ends here

    const std::optional<ombrex::http::Method> method = methodOf(param->byMethod);
    if (param->pUrl == nullptr || !method) {
        return 0;
    }
    try {
        ombrex::http::Request request;
        request.address = std::string_view(param->pUrl, param->dwUrlLen);
        request.method = *method;
        request.bodyLimit = kResponseLimit;
        request.overflow = ombrex::http::Overflow::Fail;
        ombrex::http::Response response = ombrex::http::perform(request);
        if (response.outcome != ombrex::http::Outcome::Answered) {
            return 0;
        }
        client->response = std::move(response.body);
        param->iStatus = static_cast<int32_t>(response.status);
        param->pResponse = client->response.empty() ? nullptr : client->response.c_str();
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int NET_HTTPCLIENT_Destroy(int handle) {
    ClientTable* const clients = g_clients.get();
    return clients != nullptr && clients->remove(handle) ? 1 : 0;
}
