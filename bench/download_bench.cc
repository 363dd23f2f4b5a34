// Whole-download timing: download_resumable (transfer to the part file, then
// the SHA-256 check) against `curl -o` followed by `openssl dgst -sha256`, on
// the same file from the same loopback server in the same run.
//
// The server speaks plain http, so that both sides time the download and not
// the encryption, and streams the file from disk, so that the driver's memory
// figure is the launcher's own. Only a test build's client can be opened to
// plain http (on 127.0.0.1), so this program comes with test builds alone.
//
// Usage: bench_download_bench <source file> <work folder> [rounds]
// Prints each timing, the peak resident memory, and last "ratio: R" (ours
// divided by the pair's, best round of each).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_app.h"
#include "bench/bench_util.h"
#include "core/jobs.h"
#include "releases/download.h"
#include "releases/http.h"
#include "support/sha256.h"

namespace {

namespace fs = std::filesystem;

// Serves one file for every GET on 127.0.0.1, with sendfile.
class FileServer {
 public:
  explicit FileServer(const fs::path& file) : file_(file), size_(fs::file_size(file)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
      std::perror("bind");
      std::exit(1);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FileServer() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/build.bin"; }

 private:
  void serve() {
    while (!stopping_) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string head;
      char buffer[4096];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
      }
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(size_) + "\r\nConnection: close\r\n\r\n";
      if (::send(client, reply.data(), reply.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(reply.size())) {
        int in = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        off_t offset = 0;
        while (offset < static_cast<off_t>(size_)) {
          ssize_t sent = ::sendfile(client, in, &offset, size_ - offset);
          if (sent <= 0) break;
        }
        ::close(in);
      }
      ::shutdown(client, SHUT_RDWR);
      ::close(client);
    }
  }

  fs::path file_;
  uint64_t size_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!mv::bench::arguments_fit(argc, argv, 2, 3, "<source file> <work folder> [rounds]")) return 2;
  fs::path source = argv[1];
  fs::path work = argv[2];
  int rounds = mv::bench::number_argument(argc, argv, 3, 2);
  auto digest = mv::sha256_hex_of_file(source);
  if (mv::bench::failed(digest, "cannot hash " + source.string())) return 1;
  FileServer server(source);

  std::unique_ptr<mv::HttpClient> client = mv::create_http_agent();
  client->allow_plain_http_to_loopback(true);

  auto app = std::make_shared<mv::bench::BenchApp>();
  app->shared().launcher = mv::bench::launcher_with_game("bench");
  mv::DownloadPlan plan;
  plan.url = server.url();
  plan.build = mv::Build{"build.bin", fs::file_size(source), *digest};
  plan.part = work / "downloads" / "bench.part";
  plan.staging = work / "staging-bench";
  fs::path curl_out = work / "curl.out";
  std::string pair = "curl -s -o '" + curl_out.string() + "' '" + server.url() + "' && openssl dgst -sha256 '" +
                     curl_out.string() + "' > /dev/null";

  double best_ours = 1e9;
  double best_pair = 1e9;
  for (int round = 0; round < rounds; round++) {
    fs::remove(plan.part);
    mv::JobContext context = mv::bench::begin_first_game_job(app, mv::JobKind::Installing, "Downloading");
    mv::bench::Stopwatch our_watch;
    auto done = mv::download_resumable(plan, context, "Downloading", *client);
    double ours = our_watch.seconds();
    if (mv::bench::failed(done, "download failed")) return 1;
    fs::remove(plan.part);

    fs::remove(curl_out);
    mv::bench::Stopwatch their_watch;
    if (std::system(pair.c_str()) != 0) {
      std::fprintf(stderr, "curl or openssl failed\n");
      return 1;
    }
    double theirs = their_watch.seconds();
    fs::remove(curl_out);
    std::printf("round %d: download_resumable %.3f s, curl + openssl dgst %.3f s\n", round + 1, ours, theirs);
    best_ours = std::min(best_ours, ours);
    best_pair = std::min(best_pair, theirs);
  }
  std::printf("peak resident memory of the driver: %ld KiB\n", mv::bench::peak_resident_kib());
  mv::bench::print_figure("ratio", best_ours / best_pair, 3);
  return 0;
}
