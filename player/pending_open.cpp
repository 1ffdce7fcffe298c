// Handing the per-open values to the movie engine. Kept apart from the
// command text so that code using only the text does not need the engine.
#include "movie/playback.h"
#include "player/player.h"

void SetPendingOpenValues(const PlayerSettings& settings) {
  PendingOpenValues v = PendingOpenValuesFrom(settings);
  if (v.rateNumerator != -1 && v.rateDenominator != -1) MovieSetOpenRate(v.rateNumerator, v.rateDenominator);
  if (v.trackId != -1) MovieSetOpenTrack(v.trackId);
  if (v.readSpeed != -1) MovieSetOpenReadSpeed(v.readSpeed);
  if (v.readBufferSize != -1) MovieSetOpenBufferSize(v.readBufferSize);
}
