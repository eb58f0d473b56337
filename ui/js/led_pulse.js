// The status lamp's pulse (opacity 1 → 0.4 → 1 every 2 s while it is green).
// A CSS animation asks the web engine for a new frame 60 times a second for as
// long as the lamp pulses, and every frame costs the window a copy of what
// changed: about 11 s of CPU a minute for an 8 px dot, even with the window's
// software renderer. Four steps of 500 ms keep the look at a glance and cost
// two frames a second (under a second of CPU a minute, bench/desktop_bench.js).
const LED_PULSE_LEVELS = ['1', '0.7', '0.4', '0.7'];
const LED_PULSE_STEP_MS = 500;

function wireLedPulse() {
  const led = document.getElementById('sync-led');
  let timer = null;
  let step = 0;
  const follow = () => {
    const pulsing = led.className === 'sync-led';
    if (pulsing && timer === null) {
      step = 0;
      led.style.opacity = LED_PULSE_LEVELS[0];
      timer = setInterval(() => {
        step = (step + 1) % LED_PULSE_LEVELS.length;
        led.style.opacity = LED_PULSE_LEVELS[step];
      }, LED_PULSE_STEP_MS);
    } else if (!pulsing && timer !== null) {
      clearInterval(timer);
      timer = null;
      led.style.opacity = '';
    }
  };
  new MutationObserver(follow).observe(led, { attributes: true, attributeFilter: ['class'] });
  follow();
}
