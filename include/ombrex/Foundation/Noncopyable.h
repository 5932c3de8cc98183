#pragma once

namespace Base {

/// A class derived from CNoncopyable can be neither copy-constructed nor copy-assigned.
class CNoncopyable {
  protected:
    CNoncopyable() = default;
    ~CNoncopyable() = default;

  public:
    CNoncopyable(const CNoncopyable&) = delete;
    CNoncopyable& operator=(const CNoncopyable&) = delete;
};

}  // namespace Base
