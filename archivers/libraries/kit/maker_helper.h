// Work offered to a helper thread while the offering thread does something else (maker_helper.cpp).
#pragma once

#include <functional>

namespace qm::maker {

struct Helper;
void helperLoop(Helper* h);

// Work that a helper thread may take while its owner does something else: posted, then withdrawn by the
// owner when it gets to the work itself.
class Offer {
public:
    explicit Offer(std::function<void()> work) : work_(std::move(work)) {}
    ~Offer() { withdraw(); }
    Offer(const Offer&) = delete;
    Offer& operator=(const Offer&) = delete;

    // Offers the work to the helper, started on first use; nothing when no helper can take it now.
    void post();
    // True when the work is still to do (never taken, now withdrawn); otherwise waits until the helper has
    // done it. Once withdrawn the offer is over, and later calls return true at once.
    bool withdraw();

private:
    friend void helperLoop(Helper* h);
    std::function<void()> work_;
    Helper* h_ = nullptr;
};

} // namespace qm::maker
