#include "driver/seccomp/seccomp_provider.h"

namespace cv::seccomp {

SeccompProvider::SeccompProvider(kern::IoManager& io, DriverSocketLayer::TokenUserOf token_user)
    : transport_(io),
      layer_(io, transport_, std::move(token_user)),
      supervisor_(std::make_unique<SeccompSupervisor>(layer_)),
      attach_(*supervisor_, nullptr),
      monitor_(layer_) {}

SeccompProvider::~SeccompProvider() {
    Stop();
}

bool SeccompProvider::Start(const std::string& dir, AttachServer::PeerCheck check) {
    attach_.SetPeerCheck(std::move(check));
    if (!supervisor_->Start() || !attach_.Start(dir))
        return false;
    monitor_.Start();
    started_ = true;
    return true;
}

void SeccompProvider::Stop() {
    if (!started_)
        return;
    started_ = false;
    attach_.Stop();
    monitor_.Stop();
    supervisor_.reset();  // closes every listener
    for (uint64_t cookie : layer_.Sockets())
        layer_.Closed(cookie);
}

}  // namespace cv::seccomp
