// The package as an ES module: the same objects as require('zelvo').
import zelvo from './index.js';

export const { Port, listPorts, exchangeAll, libraryVersion, ZelvoError } = zelvo;
export default zelvo;
