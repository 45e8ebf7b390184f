/*
 * Gives the program one lasting history object and forwards each request to a store made for that
 * call. Whatever must outlive a call stays here: the wake signal, the back-off and the shared
 * snapshots, so separate stores can reuse one kept list.
 */
#include "history/history_service.h"

namespace tv {

// Keeps the clock's address, not a copy, so the clock must outlive the service.
HistoryService::HistoryService(std::filesystem::path folder, const Clock& clock,
                               std::function<Settings()> load_settings)
    : folder_(std::move(folder)),
      clock_(&clock),
      load_settings_(std::move(load_settings)),
      backoff_(clock) {}

HistoryStore HistoryService::store() const {
  return HistoryStore(folder_, wake_, *clock_, load_settings_, snapshots_);
}

Status HistoryService::record_transcription(std::string text, std::optional<std::string> raw_text,
                                            double duration_secs, std::string language,
                                            bool recovered,
                                            std::optional<std::string> recording_id) const {
  return store().record_transcription(std::move(text), std::move(raw_text), duration_secs,
                                      std::move(language), recovered, std::move(recording_id));
}

bool HistoryService::holds_recording(std::string_view recording_id) const {
  return store().holds_recording(recording_id);
}

std::optional<std::string> HistoryService::recent_dictation_context() const {
  return store().recent_dictation_context();
}

}  // namespace tv
