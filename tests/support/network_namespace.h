// A network namespace of the test's own: the calling thread, and every
// thread and process it starts from then on, see only a loopback interface
// (up) and what the test adds to it with `ip`. The thread returns to its
// namespace when the object goes. Needs root.
#pragma once

#include <string>
#include <vector>

namespace hx5test {

// A network namespace held open by the test, without a name: nothing
// outside the test can see or keep it, and the kernel removes it with its
// interfaces once the object and the processes started in it are gone,
// also when a test fails or the test program dies. Needs root.
class NetworkNamespace {
 public:
  NetworkNamespace();
  ~NetworkNamespace();
  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& problem() const { return problem_; }
  // What `ip ... netns` takes to name it.
  std::string Path() const;

  // Runs "ip args..." inside; true when it succeeded.
  bool Ip(const std::vector<std::string>& args) const;

  // The calling thread inside for the life of the object, so the sockets
  // it opens and the processes it starts belong to the namespace.
  class Inside {
   public:
    explicit Inside(const NetworkNamespace& space);
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    bool ok() const { return entered_; }

   private:
    int saved_ = -1;
    bool entered_ = false;
  };

 private:
  int fd_ = -1;
  std::string problem_;
};

class ScopedNetworkNamespace {
 public:
  ScopedNetworkNamespace();
  ~ScopedNetworkNamespace();
  ScopedNetworkNamespace(const ScopedNetworkNamespace&) = delete;
  ScopedNetworkNamespace& operator=(const ScopedNetworkNamespace&) = delete;

  // Whether the namespace was made; why not otherwise.
  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }

  // Runs "ip args..." inside; true when it succeeded.
  bool Ip(const std::vector<std::string>& args) const;

 private:
  int saved_ = -1;
  bool ok_ = false;
  std::string problem_;
};

}  // namespace hx5test
