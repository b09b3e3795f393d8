// The standard peer's page: a WebSocket to the connection service and an RTCPeerConnection,
// written only from the wire protocol (service messages as JSON text, data-channel frames as one
// kind byte and a payload), as a peer that shares no code with ours would. chromium_peer.mjs
// calls window.peer.command(c) for each of the test's commands.
(() => {
  const KIND = { JPEG: 1, H264: 2, INPUT: 3, META: 4, CURSOR: 5, CLIPBOARD: 6 };
  const enc = new TextEncoder();
  const dec = new TextDecoder('utf-8', { fatal: true });
  const st = {
    role: null, id: null, sessionId: null, incoming: [], accepted: null, serviceErrors: [],
    unexpected: [], signalErrors: [], connectionState: 'none', channelState: 'none',
    connectedAt: null, offerAt: null, channelOpenAt: null,
    metas: [], cursors: 0, lastCursor: null, pictures: 0, keyPictures: 0, pictureKinds: {},
    badFrames: [], inputs: [], resizes: [], localCandidates: [], remoteCandidates: [],
  };
  let ws = null;
  let pc = null;
  let dc = null;
  let video = null;
  let canvas = null;
  let phase = 0;
  const pendingIce = [];

  const log = (list, what) => {
    if (list.length < 50) list.push(what);
  };
  const send = (msg) => ws.send(JSON.stringify(msg));
  const signal = (payload) => send({ type: 'signal', session_id: st.sessionId, payload });

  // ---- data-channel frames ------------------------------------------------------------------

  function pack(kind, text) {
    const body = enc.encode(text);
    const out = new Uint8Array(body.length + 1);
    out[0] = kind;
    out.set(body, 1);
    return out;
  }

  // NAL unit types of an Annex-B access unit; null when it is not one.
  function nalTypes(bytes) {
    const types = [];
    let i = 0;
    let first = true;
    while (i + 3 <= bytes.length) {
      const three = bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 1;
      const four = i + 4 <= bytes.length && bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 0 &&
        bytes[i + 3] === 1;
      if (three || four) {
        const at = i + (four ? 4 : 3);
        if (at >= bytes.length) return null;
        const header = bytes[at];
        if (header & 0x80) return null;  // forbidden_zero_bit
        types.push(header & 0x1f);
        i = at + 1;
        first = false;
      } else {
        if (first) return null;  // not behind a start code
        i += 1;
      }
    }
    return types.length ? types : null;
  }

  function onFrame(data) {
    const bytes = new Uint8Array(data);
    if (bytes.length === 0) {
      log(st.badFrames, 'empty frame');
      return;
    }
    const kind = bytes[0];
    const payload = bytes.subarray(1);
    st.pictureKinds[kind] = (st.pictureKinds[kind] || 0) + 1;
    try {
      if (kind === KIND.META) {
        const m = JSON.parse(dec.decode(payload));
        for (const f of ['width', 'height', 'screen_width', 'screen_height']) {
          if (!Number.isInteger(m[f]) || m[f] < 0) throw new Error(`META ${f} is ${m[f]}`);
        }
        if (typeof m.codec !== 'string') throw new Error('META without codec');
        log(st.metas, { ...m, at: Date.now(), afterPictures: st.pictures });
      } else if (kind === KIND.CURSOR) {
        const c = JSON.parse(dec.decode(payload));
        const keys = Object.keys(c);
        if (keys.length !== 2 || keys[0] !== 'x' || keys[1] !== 'y') throw new Error(`CURSOR members ${keys}`);
        for (const v of [c.x, c.y]) if (v !== null && typeof v !== 'number') throw new Error(`CURSOR value ${v}`);
        st.cursors += 1;
        st.lastCursor = c;
      } else if (kind === KIND.H264) {
        const types = nalTypes(payload);
        if (!types) throw new Error(`H264 frame of ${payload.length} bytes is not Annex-B`);
        if (!types.some((t) => t === 1 || t === 5)) throw new Error(`H264 frame without a picture: ${types}`);
        st.pictures += 1;
        if (types.includes(5)) st.keyPictures += 1;
      } else if (kind === KIND.INPUT) {
        log(st.inputs, JSON.parse(dec.decode(payload)));
      }
    } catch (e) {
      log(st.badFrames, `kind ${kind}: ${e.message}`);
    }
  }

  // ---- the peer connection ------------------------------------------------------------------

  function makePeer() {
    pc = new RTCPeerConnection({ iceServers: [] });
    pc.onicecandidate = (e) => {
      if (!e.candidate || !e.candidate.candidate) return;
      log(st.localCandidates, e.candidate.candidate);
      signal({
        type: 'ice',
        candidate: { candidate: e.candidate.candidate, sdp_mid: e.candidate.sdpMid, sdp_mline_index: e.candidate.sdpMLineIndex },
      });
    };
    pc.onconnectionstatechange = () => {
      st.connectionState = pc.connectionState;
      if (pc.connectionState === 'connected' && !st.connectedAt) st.connectedAt = Date.now();
    };
    pc.ontrack = (e) => {
      video = document.createElement('video');
      video.id = 'remote';
      video.muted = true;
      video.autoplay = true;
      video.playsInline = true;
      video.style.width = '1280px';
      video.style.height = '720px';
      video.srcObject = e.streams[0] || new MediaStream([e.track]);
      document.body.appendChild(video);
      video.play().catch((err) => log(st.signalErrors, `play: ${err}`));
    };
    pc.ondatachannel = (e) => useChannel(e.channel);
  }

  function useChannel(channel) {
    dc = channel;
    dc.binaryType = 'arraybuffer';
    st.channelLabel = dc.label;
    dc.onopen = () => {
      st.channelState = 'open';
      st.channelOpenAt = Date.now();
      if (st.role === 'host') sendMeta();
    };
    dc.onclose = () => { st.channelState = 'closed'; };
    dc.onmessage = (e) => {
      if (typeof e.data === 'string') log(st.badFrames, 'text message on the channel');
      else onFrame(e.data);
    };
    if (dc.readyState === 'open') dc.onopen();
  }

  async function addRemoteIce(c) {
    const init = { candidate: c.candidate, sdpMid: c.sdp_mid || null, sdpMLineIndex: c.sdp_mline_index ?? 0 };
    log(st.remoteCandidates, c.candidate);
    try {
      await pc.addIceCandidate(init);
    } catch (e) {
      log(st.signalErrors, `addIceCandidate ${c.candidate}: ${e}`);
    }
  }

  async function onSignal(payload) {
    if (payload.type === 'offer' && st.role === 'viewer') {
      st.offerAt = Date.now();
      await pc.setRemoteDescription({ type: 'offer', sdp: payload.sdp });
      const answer = await pc.createAnswer();
      await pc.setLocalDescription(answer);
      signal({ type: 'answer', sdp: pc.localDescription.sdp });
      while (pendingIce.length) await addRemoteIce(pendingIce.shift());
    } else if (payload.type === 'answer' && st.role === 'host') {
      st.answerSdp = payload.sdp;
      await pc.setRemoteDescription({ type: 'answer', sdp: payload.sdp });
      while (pendingIce.length) await addRemoteIce(pendingIce.shift());
    } else if (payload.type === 'ice') {
      if (!pc.remoteDescription) pendingIce.push(payload.candidate);
      else await addRemoteIce(payload.candidate);
    } else {
      log(st.unexpected, `signal ${payload.type} as ${st.role}`);
    }
  }

  // ---- the host's picture: colour bars over a band that moves ------------------------------

  const BARS = [[255, 255, 255], [255, 255, 0], [0, 255, 255], [0, 255, 0], [255, 0, 255], [255, 0, 0],
    [0, 0, 255], [0, 0, 0]];

  function draw() {
    const g = canvas.getContext('2d');
    const w = canvas.width;
    const h = canvas.height;
    const barsH = Math.round(h * 0.6);
    BARS.forEach((c, i) => {
      g.fillStyle = `rgb(${c[0]},${c[1]},${c[2]})`;
      g.fillRect(Math.round((i * w) / BARS.length), 0, Math.ceil(w / BARS.length), barsH);
    });
    // The band below: grey before any resize, orange after, with a white block that moves
    // across it so that every picture differs from the one before.
    g.fillStyle = phase === 0 ? 'rgb(60,60,60)' : 'rgb(255,128,0)';
    g.fillRect(0, barsH, w, h - barsH);
    const t = performance.now() / 1000;
    const bw = Math.round(w / 8);
    const x = Math.round(((t * 0.25) % 1) * (w - bw));
    g.fillStyle = 'rgb(250,250,250)';
    g.fillRect(x, barsH + Math.round((h - barsH) * 0.2), bw, Math.round((h - barsH) * 0.6));
  }

  function sendMeta() {
    if (!dc || dc.readyState !== 'open') return;
    const w = canvas.width;
    const h = canvas.height;
    const meta = { width: w, height: h, screen_width: w, screen_height: h, codec: 'h264', displays: [], active_display: 0 };
    dc.send(pack(KIND.META, JSON.stringify(meta)));
  }

  async function makeHost() {
    canvas = document.createElement('canvas');
    canvas.width = 1280;
    canvas.height = 720;
    canvas.id = 'source';
    document.body.appendChild(canvas);
    draw();
    setInterval(draw, 1000 / 30);
    const stream = canvas.captureStream(30);
    makePeer();
    const tr = pc.addTransceiver(stream.getVideoTracks()[0], { direction: 'sendonly', streams: [stream] });
    const codecs = RTCRtpSender.getCapabilities('video').codecs;
    const h264 = codecs.filter((c) => c.mimeType === 'video/H264' && /packetization-mode=1/.test(c.sdpFmtpLine || ''));
    h264.sort((a, b) => (/42e01f/.test(b.sdpFmtpLine) ? 1 : 0) - (/42e01f/.test(a.sdpFmtpLine) ? 1 : 0));
    if (!h264.length) throw new Error('chromium offers no H.264 with packetization-mode 1');
    tr.setCodecPreferences(h264);
    useChannel(pc.createDataChannel('session', { ordered: true }));
    const offer = await pc.createOffer();
    await pc.setLocalDescription(offer);
    st.offerAt = Date.now();
    st.offerSdp = pc.localDescription.sdp;
    signal({ type: 'offer', sdp: pc.localDescription.sdp });
  }

  // ---- the service --------------------------------------------------------------------------

  async function onService(text) {
    let m;
    try {
      m = JSON.parse(text);
    } catch (e) {
      log(st.unexpected, `not JSON from the service: ${text.slice(0, 80)}`);
      return;
    }
    if (m.type === 'registered') {
      st.id = m.id;
      if (st.role === 'viewer') send({ type: 'connect', target_id: st.target, password: st.password });
    } else if (m.type === 'incoming') {
      log(st.incoming, { session_id: m.session_id, from_id: m.from_id });
      if (st.role === 'host' && !st.sessionId) {
        st.sessionId = m.session_id;
        send({ type: 'accept', session_id: m.session_id });
      }
    } else if (m.type === 'accepted') {
      const role = typeof m.role === 'string' ? m.role : Object.keys(m.role || {})[0];
      if (st.role === 'viewer' && !st.sessionId && role === 'viewer') {
        st.sessionId = m.session_id;
        st.accepted = { at: Date.now(), peer_id: m.peer_id };
        makePeer();
      } else if (st.role === 'host' && m.session_id === st.sessionId && role === 'host' && !st.accepted) {
        st.accepted = { at: Date.now(), peer_id: m.peer_id };
        await makeHost();
      } else {
        log(st.unexpected, `accepted ${m.session_id} as ${role}`);
      }
    } else if (m.type === 'signal') {
      if (m.session_id !== st.sessionId || !pc) {
        log(st.unexpected, `signal for ${m.session_id}`);
        return;
      }
      try {
        await onSignal(m.payload);
      } catch (e) {
        log(st.signalErrors, `${m.payload && m.payload.type}: ${e}`);
      }
    } else if (m.type === 'error') {
      log(st.serviceErrors, m.message);
    } else if (m.type === 'peer_left' || m.type === 'denied') {
      log(st.unexpected, `${m.type}: ${m.reason}`);
    }
  }

  // Signals are handled one at a time, in the order they came.
  let chain = Promise.resolve();

  async function start(c) {
    // Granted a camera, chromium gathers candidates on every interface of the namespace.
    const camera = await navigator.mediaDevices.getUserMedia({ video: true });
    camera.getTracks().forEach((t) => t.stop());
    st.role = c.role;
    st.target = c.target || null;
    st.password = c.password ?? null;
    ws = new WebSocket(c.url);
    ws.binaryType = 'arraybuffer';
    ws.onopen = () => send({ type: 'register', hostname: 'chromium-peer', os: 'linux', unattended: false, install_id: '' });
    ws.onmessage = (e) => {
      if (typeof e.data !== 'string') {
        st.relayFrames = (st.relayFrames || 0) + 1;
        return;
      }
      chain = chain.then(() => onService(e.data));
    };
    ws.onclose = (e) => { st.serviceClosed = `${e.code} ${e.reason}`; };
    return {};
  }

  async function stats() {
    const out = {};
    if (!pc) return out;
    const report = await pc.getStats();
    report.forEach((s) => {
      if (s.type === 'inbound-rtp' && s.kind === 'video') {
        out.inbound = {
          framesDecoded: s.framesDecoded, framesDropped: s.framesDropped, keyFramesDecoded: s.keyFramesDecoded,
          framesReceived: s.framesReceived, frameWidth: s.frameWidth, frameHeight: s.frameHeight,
          framesPerSecond: s.framesPerSecond, pliCount: s.pliCount, firCount: s.firCount, nackCount: s.nackCount,
          packetsLost: s.packetsLost, decoderImplementation: s.decoderImplementation,
        };
      } else if (s.type === 'outbound-rtp' && s.kind === 'video') {
        out.outbound = {
          framesEncoded: s.framesEncoded, keyFramesEncoded: s.keyFramesEncoded, framesSent: s.framesSent,
          frameWidth: s.frameWidth, frameHeight: s.frameHeight, pliCount: s.pliCount, firCount: s.firCount,
          nackCount: s.nackCount, encoderImplementation: s.encoderImplementation, targetBitrate: s.targetBitrate,
          qualityLimitationReason: s.qualityLimitationReason,
        };
      } else if (s.type === 'codec') {
        out.codecs = out.codecs || [];
        out.codecs.push(`${s.mimeType} ${s.sdpFmtpLine || ''}`);
      }
    });
    return out;
  }

  // The decoded picture's pixels at the given points (fractions of the picture), each the mean
  // of a 9x9 patch around it.
  function sample(points) {
    if (!video || !video.videoWidth) return { width: 0, height: 0, colours: [] };
    const w = video.videoWidth;
    const h = video.videoHeight;
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(video, 0, 0, w, h);
    const colours = points.map(([fx, fy]) => {
      const x = Math.min(w - 5, Math.max(4, Math.round(fx * w)));
      const y = Math.min(h - 5, Math.max(4, Math.round(fy * h)));
      const d = g.getImageData(x - 4, y - 4, 9, 9).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k += 1) sum[k] += d[i + k];
      return sum.map((v) => Math.round(v / 81));
    });
    return { width: w, height: h, colours };
  }

  function resize(width, height) {
    canvas.width = width;
    canvas.height = height;
    phase += 1;
    draw();
    sendMeta();
    const at = Date.now();
    st.resizes.push({ width, height, at });
    return { at };
  }

  async function command(c) {
    switch (c.cmd) {
      case 'start': return start(c);
      case 'state': return { state: { ...st, offerSdp: undefined, answerSdp: undefined }, stats: await stats() };
      case 'sdp': return { offer: st.offerSdp || (pc && pc.remoteDescription && pc.remoteDescription.sdp), answer: st.answerSdp || (pc && pc.localDescription && pc.localDescription.sdp) };
      case 'input':
        if (!dc || dc.readyState !== 'open') throw new Error('the data channel is not open');
        for (const e of c.events) dc.send(pack(KIND.INPUT, JSON.stringify(e)));
        return { sent: c.events.length };
      case 'sample': return sample(c.points);
      case 'resize': return resize(c.width, c.height);
      case 'now': return { now: Date.now() };
      default: throw new Error(`unknown command ${c.cmd}`);
    }
  }

  window.peer = { command };
})();
