#include "parallel/thread_choice.h"

#include <cmath>

namespace ductflow::parallel {

namespace {

constexpr int index(bool threads) { return threads ? 0 : 1; }

double secondsBetween(ThreadChoice::Clock::time_point a, ThreadChoice::Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

ThreadChoice& threadChoice() {
  static ThreadChoice choice;
  return choice;
}

void ThreadChoice::start(int most) {
  *this = ThreadChoice{};
  most_ = most;
}

void ThreadChoice::beginIteration(Clock::time_point now) {
  open_ = true;
  began_ = now;
  gaveUp_ = false;
  ++iteration_;
  if (!trying_ && iteration_ >= nextTry_) {
    trying_ = true;
    tried_ = 0;
    ++tries_;
  }
  const Way other = chosen_ == Way::Threads ? Way::One : Way::Threads;
  way_ = trying_ ? other : chosen_;
}

void ThreadChoice::endIteration(Clock::time_point now) {
  open_ = false;
  if (most_ <= 1) return;
  const double took = secondsBetween(began_, now);
  if (trying_) {
    ++tried_;
    if (tried_ == 1 || took < fastest_) fastest_ = took;
    const int length = tries_ == 1 ? kFirstThreadTryIterations : kThreadTryIterations;
    if (gaveUp_) {
      decide(took);
    } else if (way_ == Way::One || tried_ == length) {
      decide(fastest_);
    }
  } else if (gaveUp_) {
    // The chosen threads have begun to lose (other work has come onto
    // their cores): chosen again at once.
    decide(took);
  } else {
    // The iterations of the chosen way are averaged, so that one slow or
    // fast iteration does not decide alone.
    double& chosen = seconds_[index(chosen_ == Way::Threads)];
    chosen = chosen <= 0.0 ? took : 0.75 * chosen + 0.25 * took;
  }
}

void ThreadChoice::decide(double took) {
  trying_ = false;
  double& many = seconds_[index(true)];
  double& one = seconds_[index(false)];
  if (gaveUp_) {
    // What the whole iteration would have taken on threads is not known;
    // at least what it took, and more than the measure of giving up.
    const double least = kGiveUp * one;
    many = took > least ? took : least;
  } else {
    (way_ == Way::Threads ? many : one) = took;
  }
  const Way was = chosen_;
  chosen_ = many * kThreadsMustGain < one ? Way::Threads : Way::One;
  if (chosen_ != was) {
    interval_ = kFirstInterval;
  } else if (many > 0.0 && one > 0.0) {
    // The way not chosen is tried again the later the more it lost, so
    // that its tries cost about a twentieth of the run at most; and at least
    // twice as late as the last time.
    const double lost = (chosen_ == Way::Threads ? one / many : many / one) - 1.0;
    const double later = std::ceil(20.0 * lost);
    int next = 2 * interval_;
    if (later > next) next = later < kLongestInterval ? static_cast<int>(later) : kLongestInterval;
    interval_ = next < kLongestInterval ? next : kLongestInterval;
  }
  nextTry_ = iteration_ + 1 + interval_;
}

double ThreadChoice::giveUpAfter() const {
  return (trying_ ? kGiveUpTrying : kGiveUp) * seconds_[index(false)];
}

int ThreadChoice::threads() {
  if (most_ <= 1) return 1;
  if (!open_ || way_ == Way::One || gaveUp_) return threads(began_);
  return threads(Clock::now());
}

int ThreadChoice::threads(Clock::time_point now) {
  if (most_ <= 1) return 1;
  if (!open_) return most_;
  if (way_ == Way::One) return 1;
  if (!gaveUp_ && seconds_[index(false)] > 0.0 && secondsBetween(began_, now) > giveUpAfter()) {
    gaveUp_ = true;
  }
  return gaveUp_ ? 1 : most_;
}

}  // namespace ductflow::parallel
