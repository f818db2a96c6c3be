// Lottie animations of `lottie` nodes, played with the lottie-web player the host serves under
// /assets/vendor/lottie/ (from the npm package). Until the player has loaded, or when it cannot be
// loaded, the node shows the pulsing stand-in.

const PLAYER_URL = '/assets/vendor/lottie/lottie.min.js';
let playerPromise = null;

function loadPlayer() {
  if (window.lottie) return Promise.resolve(window.lottie);
  if (!playerPromise) {
    playerPromise = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = PLAYER_URL;
      script.async = true;
      script.onload = () => (window.lottie ? resolve(window.lottie) : reject(new Error('no lottie player')));
      script.onerror = () => reject(new Error(`cannot load ${PLAYER_URL}`));
      document.head.appendChild(script);
    });
  }
  return playerPromise;
}

function standIn(el, playing) {
  el.classList.add('lottie-stand-in');
  el.classList.toggle('playing', playing);
}

// Draws or updates the animation of a lottie node record (`rec.el`, props `src`, `loop`, `playing`).
export function drawLottie(rec, props, hooks) {
  const el = rec.el;
  const src = typeof props.src === 'string' ? props.src : '';
  const loop = props.loop !== false;
  const playing = props.playing !== false;
  el.dataset.src = src;
  el.title = `animation ${src}`;
  const state = rec.lottie ?? (rec.lottie = { src: null, anim: null, loop, playing });
  state.loop = loop;
  state.playing = playing;

  if (state.src === src && state.anim) {
    state.anim.loop = loop;
    if (playing) state.anim.play(); else state.anim.pause();
    return;
  }
  stopLottie(rec);
  rec.lottie = state;
  state.src = src;
  standIn(el, playing);
  if (!src) return;
  loadPlayer().then((lottie) => {
    if (rec.lottie !== state || state.src !== src) return; // replaced or removed meanwhile
    el.textContent = '';
    el.classList.remove('lottie-stand-in', 'playing');
    state.anim = lottie.loadAnimation({
      container: el,
      renderer: 'svg',
      loop: state.loop,
      autoplay: state.playing,
      path: hooks.resolveUrl(src),
    });
    state.anim.addEventListener('data_failed', () => {
      hooks.log('warn', `animation ${src} could not be loaded`);
      standIn(el, state.playing);
    });
  }).catch((err) => {
    if (rec.lottie === state) hooks.log('warn', `lottie player unavailable: ${err.message}`);
  });
}

// Stops and forgets the node's animation (the node changed its source or went away).
export function stopLottie(rec) {
  const state = rec.lottie;
  if (!state) return;
  rec.lottie = null;
  if (state.anim) state.anim.destroy();
  state.anim = null;
}
