/*
 * Orders the start and stop of supervision around a takeover from an earlier daemon. Start
 * collects the journal, listeners and left calls from the holder, starts the supervisor and the
 * attach socket, then hands the listeners and calls over. When listeners were adopted, serving
 * stays off until SessionLoaded or the time bound, and a separate thread turns it on. Stop ends
 * that thread first and joins the supervisor's workers before it cleans up the layer's sockets.
 */
#include "driver/seccomp/seccomp_provider.h"

#include <chrono>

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

bool SeccompProvider::Start(const std::string& dir, AttachServer::PeerCheck check,
                            const std::string& holder, int bound_seconds) {
    attach_.SetPeerCheck(std::move(check));
    std::vector<std::pair<uint32_t, UniqueFd>> adopted;
    std::vector<CallJournal::Left> left;
    if (!holder.empty())
        holder_ = HolderLink::Open(dir, holder, bound_seconds);
    if (holder_) {
        journal_ = std::make_unique<CallJournal>(holder_->TakeJournal());
        adopted = holder_->TakeListeners();
        left = journal_->TakeLeft();
        supervisor_->UseJournal(journal_.get(), [this](uint32_t id, int listener) {
            std::lock_guard g(holder_lock_);
            return holder_->Keep(id, listener);
        });
    }
    adopted_ = adopted.size();
    left_ = left.size();
    if (!adopted.empty()) {
        // Done before the supervisor starts, so that no worker can take a call from an adopted
        // listener ahead of the rules.
        supervisor_->SetServing(false);
        resumed_ = false;
    }
    if (!supervisor_->Start() || !attach_.Start(dir))
        return false;
    for (auto& [id, listener] : adopted)
        supervisor_->Adopt(id, std::move(listener));
    // Comes after every Adopt: Recover matches calls to listeners by id and discards a call whose
    // listener it cannot find.
    supervisor_->Recover(std::move(left));
    if (!resumed_)
        resume_ = std::thread([this, bound_seconds] { ResumeAfter(bound_seconds); });
    monitor_.Start();
    started_ = true;
    return true;
}

void SeccompProvider::ResumeAfter(int seconds) {
    std::unique_lock g(resume_lock_);
    // The predicate also covers a SessionLoaded that came before this wait began.
    resume_cv_.wait_for(g, std::chrono::seconds(seconds), [&] { return resumed_; });
    resumed_ = true;
    g.unlock();
    supervisor_->SetServing(true);
}

void SeccompProvider::SessionLoaded() {
    std::lock_guard g(resume_lock_);
    resumed_ = true;
    resume_cv_.notify_all();
}

void SeccompProvider::TellChain(uint32_t chain) {
    std::lock_guard g(holder_lock_);
    if (holder_)
        holder_->TellChain(chain);
}

void SeccompProvider::BeginStop() {
    if (supervisor_)
        supervisor_->BeginStop();
}

void SeccompProvider::Stop() {
    // Wakes the resume thread, or the join could last the whole bound.
    SessionLoaded();
    if (resume_.joinable())
        resume_.join();
    if (!started_)
        return;
    started_ = false;
    attach_.Stop();
    monitor_.Stop();
    supervisor_.reset();  // closes every listener
    // The workers call into the layer, so they must be gone before its sockets are closed.
    for (uint64_t cookie : layer_.Sockets())
        layer_.Closed(cookie);
}

}  // namespace cv::seccomp
