// The last-resort screen: a rendering failure anywhere below replaces the page until "Try again".
import { Component, type ReactNode } from 'react';

interface State {
  error: unknown;
}

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error ?? 'unknown failure' };
  }

  render(): ReactNode {
    const { error } = this.state;
    if (error === null) return this.props.children;
    const message = error instanceof Error ? error.message : String(error);
    return (
      <div
        role="alert"
        style={{ minHeight: '100vh', boxSizing: 'border-box', padding: 32, fontFamily: 'var(--mono, monospace)', color: '#f87171', background: '#0a0a0c' }}
      >
        <div style={{ fontWeight: 700 }}>Wrenlo crashed</div>
        <pre style={{ whiteSpace: 'pre-wrap', fontSize: 'var(--font-callout, 12px)', opacity: 0.7 }}>{message}</pre>
        <button
          type="button"
          onClick={() => this.setState({ error: null })}
          style={{ marginTop: 20, background: 'transparent', color: '#f87171', border: '1px solid #f87171', borderRadius: 6, padding: '6px 16px', cursor: 'pointer' }}
        >
          Try again
        </button>
      </div>
    );
  }
}
