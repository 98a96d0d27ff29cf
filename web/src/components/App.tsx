import { useCallback, useEffect, useState } from 'react';
import { hasDesktopBridge } from '../engine/bridge';
import { isHiddenFromGrid } from '../engine/deviceFilters';
import { HAS_SEEN_GUIDE_KEY, THEME_KEY, readStored } from '../engine/storageKeys';
import { applyTheme, resolveTheme } from '../engine/theme';
import { useAudioEngine } from '../engine/useAudioEngine';
import { AppHeader } from './AppHeader';
import { DeviceSection } from './DeviceSection';
import { ErrorBanner } from './ErrorBanner';
import { GuideModal } from './GuideModal';
import { LandingPage } from './LandingPage';
import { PreferencesModal } from './PreferencesModal';

export const RESCAN_SPINNER_EXTRA_MS = 500;

export default function App() {
  const engine = useAudioEngine();
  const [desktop] = useState(hasDesktopBridge);
  const [isRefreshing, setIsRefreshing] = useState(false);
  const [preferencesOpen, setPreferencesOpen] = useState(false);
  // The guide shows by itself at every start until it has been finished once.
  const [guideOpen, setGuideOpen] = useState(() => desktop && !readStored(HAS_SEEN_GUIDE_KEY));

  const theme = engine.settings.theme;
  useEffect(() => applyTheme(resolveTheme(theme, readStored(THEME_KEY))), [theme]);

  const { refreshDevices } = engine;
  const rescan = useCallback(async () => {
    setIsRefreshing(true);
    await refreshDevices();
    setTimeout(() => setIsRefreshing(false), RESCAN_SPINNER_EXTRA_MS);
  }, [refreshDevices]);

  const openGuide = useCallback(() => setGuideOpen(true), []);
  const closePreferences = useCallback(() => setPreferencesOpen(false), []);

  if (!desktop) return <LandingPage />;

  const visibleDevices = engine.devices.filter((d) => !isHiddenFromGrid(d));
  const selectedCount = visibleDevices.filter((d) => d.is_selected).length;

  return (
    <div className="min-h-screen">
      <AppHeader
        totalDevices={visibleDevices.length}
        selectedCount={selectedCount}
        playbackStatus={engine.metrics.status}
        activeStreams={engine.metrics.active_stream_count}
        inputLevel={engine.metrics.input_level}
        isRefreshing={isRefreshing}
        onRefresh={() => void rescan()}
        onOpenSettings={() => setPreferencesOpen(true)}
        onOpenGuide={openGuide}
        onTogglePlayback={() => void engine.togglePlayback()}
      />
      <main className="mx-auto max-w-7xl space-y-6 p-4 sm:p-6 lg:p-8">
        <ErrorBanner message={engine.errorMessage} onClose={engine.clearError} />
        <DeviceSection engine={engine} visibleDevices={visibleDevices} onRescan={() => void rescan()} />
      </main>
      <PreferencesModal
        isOpen={preferencesOpen}
        settings={engine.settings}
        devices={engine.devices}
        virtualDevice={engine.virtualDevice}
        isVirtualDefault={engine.isVirtualDefault}
        onClose={closePreferences}
        onSave={engine.updateSettings}
        onActivateRouting={engine.activateSonaquillRouting}
        onRestoreDirect={engine.setDefaultOutputDevice}
        onConfigureName={engine.configureVirtualSpeakerName}
        onOpenSoundSettings={engine.openSoundSettings}
        onInstallDriver={engine.installVirtualSpeakerDriver}
        onOpenGuide={openGuide}
      />
      <GuideModal
        isOpen={guideOpen}
        onClose={() => setGuideOpen(false)}
        onOpenSettings={() => {
          setGuideOpen(false);
          setPreferencesOpen(true);
        }}
      />
    </div>
  );
}
