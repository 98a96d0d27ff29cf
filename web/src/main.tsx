import { createRoot } from 'react-dom/client';
import App from './components/App';
import './index.css';

// No StrictMode: the launch sequence and the once-per-load routing must run exactly once.
createRoot(document.getElementById('root')!).render(<App />);
