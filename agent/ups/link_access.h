// The UPS link thread of this service, for the threads that answer
// telegrams about the UPS (its data, its requests) without owning the
// link. The link enters itself when it is built and leaves before it is
// torn down; leaving waits until every use under way has ended, so a use
// never outlives the link it holds.
#pragma once

class CHx5MProtocol;

namespace hx5::ups {

class UpsLinkUse {
 public:
  UpsLinkUse() = default;
  ~UpsLinkUse();
  UpsLinkUse(UpsLinkUse&& other) noexcept;
  UpsLinkUse& operator=(UpsLinkUse&&) = delete;
  UpsLinkUse(const UpsLinkUse&) = delete;
  UpsLinkUse& operator=(const UpsLinkUse&) = delete;

  // Null when the service has no UPS link.
  CHx5MProtocol* get() const { return link_; }
  CHx5MProtocol* operator->() const { return link_; }
  explicit operator bool() const { return link_ != nullptr; }

 private:
  friend UpsLinkUse UseUpsLink();
  explicit UpsLinkUse(CHx5MProtocol* link) : link_(link) {}
  CHx5MProtocol* link_ = nullptr;
};

// The link, held until the use ends; empty without one. Keep a use short
// (a call on the link thread has its own time-out) and take one at a time.
UpsLinkUse UseUpsLink();

// The link's own calls: entering replaces an earlier link; leaving is
// ignored for a link that is not the entered one.
void EnterUpsLink(CHx5MProtocol& link);
void LeaveUpsLink(CHx5MProtocol& link);

}  // namespace hx5::ups
