#include "radio_hookup.h"

#include "central.h"

namespace sim {

RadioHookup::RadioHookup(Board& board, uint32_t seed)
    : kit_(board), central_(std::make_unique<Central>(board)), rng_(seed) {}

RadioHookup::~RadioHookup() = default;

void RadioHookup::connect() { central_->connect(); }
void RadioHookup::disconnect() { central_->disconnect(); }
void RadioHookup::write(const std::vector<uint8_t>& bytes) { central_->write_receive(bytes); }

}  // namespace sim
